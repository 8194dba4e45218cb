#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "logging/log.hpp"

namespace recorder_capture_windows::wasapi {

// The log of the WASAPI capture, under its module's target.
inline std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("recorder_capture_windows::wasapi"); }

}  // namespace recorder_capture_windows::wasapi
