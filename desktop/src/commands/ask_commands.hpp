#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `ask_title`: what the ask window shows: the detected meeting's title, else the fallback label, else null.
Reply ask_title(const Call& call);
// `ask_accept`: records the meeting the ask window offers, with its title as the recording's hint, so that
// the meeting's end stops it (and, without a title, the silence stop may); closes the ask window.
std::expected<Work, std::string> ask_accept(const Call& call);
// `ask_dismiss`: closes the ask window and forgets its question.
Reply ask_dismiss(const Call& call);

}  // namespace norvexia_recorder_lib::commands
