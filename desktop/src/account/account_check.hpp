#pragma once

#include <expected>
#include <string>

#include "autostart/autostart.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::account {

// Thread body: asks the server who the paired account is with the token read at start-up. A valid token
// marks the computer paired and stores the account; a rejected one unpairs it; anything else changes
// nothing.
void verify_token_on_start(shell::App& app);

// Thread body: switches start at login on at the very first start of the program, once.
void apply_autostart_default(shell::App& app, autostart::Autostart& facility);

// Switches start at login and stores whether it is on afterwards; the error is the user's text.
std::expected<void, std::string> apply_autostart(shell::App& app, autostart::Autostart& facility, bool enabled);

}  // namespace norvexia_recorder_lib::account
