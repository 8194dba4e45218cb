#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `get_state`: the whole state the window renders, in one object of fifteen keys. Never waits for the
// recorder: while its lock is taken, the state comes from the last status copy.
Reply get_state(const Call& call);

// The same object for a state at hand.
nlohmann::ordered_json state_snapshot(state::AppState& state);

}  // namespace norvexia_recorder_lib::commands
