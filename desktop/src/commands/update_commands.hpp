#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `check_for_update` (`force`): whether a newer version exists; every failure of the check is the reply's
// `problem`, never a rejection. The check waits on the network with blocking requests, so its work goes
// to the blocking pool.
std::expected<Work, std::string> check_for_update(const Call& call);

// `install_update`: downloads, verifies and installs the pending update and restarts into it; the refusals
// and failures are the user's texts. Blocking downloads: its work goes to the blocking pool.
std::expected<Work, std::string> install_update(const Call& call);

}  // namespace norvexia_recorder_lib::commands
