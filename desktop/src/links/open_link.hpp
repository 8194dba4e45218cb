#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "links/link_opener.hpp"

namespace norvexia_recorder_lib::links {

// Opens a web address in the default browser. Only "https://" and "http://" addresses are opened, so a
// server address can never make the system run a local file or another program's scheme.
// The error is a Czech text for the user.
std::expected<void, std::string> open_link(LinkOpener& opener, std::string_view address);

}  // namespace norvexia_recorder_lib::links
