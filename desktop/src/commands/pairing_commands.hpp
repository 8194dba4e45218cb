#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `pair_start` (`serverUrl`): asks the server for a pairing code and leaves the attempt's poll running;
// replies {code, verify_url, expires_in}.
std::expected<Work, std::string> pair_start(const Call& call);
// `pair_cancel`: ends a waiting attempt; nothing happens without one.
Reply pair_cancel(const Call& call);
// `unpair`: forgets the token and the account here; the server is not told.
std::expected<Work, std::string> unpair(const Call& call);

}  // namespace norvexia_recorder_lib::commands
