#pragma once

#include <memory>
#include <string_view>

#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace norvexia_recorder_lib {

// The registered application state, or null before the set-up has registered it.
std::shared_ptr<state::AppState> try_app_state(shell::App& app);

// Brings the tray up to the current state (cheap when nothing changed); nothing before the tray exists.
void refresh_tray(shell::App& app);

}  // namespace norvexia_recorder_lib

namespace norvexia_recorder_lib::events {

// Shows a desktop notification; a failure is a warning in the log and nothing more.
void notify(shell::App& app, std::string_view title, std::string_view body);

}  // namespace norvexia_recorder_lib::events
