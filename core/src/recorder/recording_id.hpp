#pragma once

#include <string>

namespace recorder_core::recorder {

// A random UUID of version 4 as 36 lower-case characters with hyphens.
std::string new_recording_id();

}  // namespace recorder_core::recorder
