#pragma once

#include <nlohmann/json.hpp>

#include "queue/recording.hpp"

namespace norvexia_recorder_lib::commands {

// One recording as the window gets it: the fifteen columns in table order, absent values as null.
nlohmann::ordered_json serialize_recording(const recorder_core::queue::Recording& row);

}  // namespace norvexia_recorder_lib::commands
