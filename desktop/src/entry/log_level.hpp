#pragma once

#include <cstdio>

#include <spdlog/common.h>

namespace norvexia_recorder_lib::entry {

inline constexpr const char* kLogLevelVariable = "NORVEXIA_LOG";

// The global log level from the raw value of NORVEXIA_LOG (null when unset). A value that names no level
// is reported on `err` with the value as it was given, and gives info like an unset one.
spdlog::level::level_enum log_level_from(const char* raw, std::FILE* err);

}  // namespace norvexia_recorder_lib::entry
