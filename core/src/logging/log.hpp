#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace recorder_core::logging {

// The logger of one module, named after its module path ("recorder_core::recorder"). Created on first use
// with the sinks and level of the last `configure`.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// Sets the sinks and level of every logger, present and future. Called once at program start before the
// worker threads run (and by tests that capture records).
void configure(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level);

// Overrides the level of one target and of the loggers created for it later.
void set_target_level(const std::string& target, spdlog::level::level_enum level);

}  // namespace recorder_core::logging
