#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::detection {

// The log of the meeting detection, under its module's target.
inline std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::detection"); }

}  // namespace norvexia_recorder_lib::detection
