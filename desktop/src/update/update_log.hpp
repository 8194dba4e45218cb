#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::update {

// The log of the updater, under its module's target.
inline std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::update"); }

}  // namespace norvexia_recorder_lib::update
