#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "logging/log.hpp"

namespace recorder_audio::oggopus {

// The log of the Ogg/Opus writer and joiner, under its module's target.
inline std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("recorder_audio::oggopus"); }

}  // namespace recorder_audio::oggopus
