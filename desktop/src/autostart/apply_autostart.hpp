#pragma once

#include <expected>
#include <string>

#include "autostart/autostart.hpp"

namespace norvexia_recorder_lib::autostart {

enum class Switch : bool { Off, On };

// Switches start at login on or off and gives whether it is on afterwards, as the facility reports it
// (a failing report counts as off); the caller stores that as the application's flag. The error is a
// Czech text for the user, and then nothing is known to have changed.
std::expected<bool, std::string> apply_autostart(Autostart& facility, Switch to);

}  // namespace norvexia_recorder_lib::autostart
