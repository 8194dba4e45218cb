#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::pairing {

// The log of the pairing, under its module's target.
inline std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::pairing"); }

}  // namespace norvexia_recorder_lib::pairing
