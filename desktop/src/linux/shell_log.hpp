#pragma once

namespace norvexia_recorder_lib::linux {

// The log target of the window shell's adapters.
inline constexpr const char* kLogTarget = "norvexia_recorder_lib::shell";

}  // namespace norvexia_recorder_lib::linux
