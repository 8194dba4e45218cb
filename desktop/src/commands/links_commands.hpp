#pragma once

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// The reason given when the program has no link opener.
inline constexpr const char* kNoLinkOpener = "otevírání odkazů není k dispozici";

// `open_logs`: shows the log folder in the file manager, creating it when it is missing.
std::expected<Work, std::string> open_logs(const Call& call);
// `open_web` (`url`): opens an http(s) address in the default browser.
std::expected<Work, std::string> open_web(const Call& call);

}  // namespace norvexia_recorder_lib::commands
