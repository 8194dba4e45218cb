#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// The window's record, pause, resume and stop buttons: each runs its recording action on the blocking
// pool and replies its result (the new id, null, null, the queued row).
std::expected<Work, std::string> start_recording(const Call& call);
std::expected<Work, std::string> pause_recording(const Call& call);
std::expected<Work, std::string> resume_recording(const Call& call);
std::expected<Work, std::string> stop_recording(const Call& call);

}  // namespace norvexia_recorder_lib::commands
