#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `check_for_update` (`force`): whether a newer version exists; every failure of the check is the reply's
// `problem`, never a rejection. The check waits on the network with blocking requests, so its work goes
// to the blocking pool.
std::expected<Work, std::string> check_for_update(const Call& call);

}  // namespace norvexia_recorder_lib::commands
