#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `set_auto_mode` (`mode`): stores the automatic mode, then takes it over into the state.
std::expected<Work, std::string> set_auto_mode(const Call& call);
// `set_autostart` (`enabled`): switches start at login; replies whether it is on afterwards.
std::expected<Work, std::string> set_autostart(const Call& call);
// `get_autostart`: whether start at login is on, as last learned; never asks the desktop.
Reply get_autostart(const Call& call);
// `finish_onboarding`: remembers that the wizard was completed.
std::expected<Work, std::string> finish_onboarding(const Call& call);

}  // namespace norvexia_recorder_lib::commands
