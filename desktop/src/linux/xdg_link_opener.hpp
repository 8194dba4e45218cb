#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "links/link_opener.hpp"

namespace norvexia_recorder_lib::linux {

// Opens addresses with the desktop's xdg-open. The address is one argument of the program, never part of a
// shell line, so nothing in it is interpreted.
class XdgLinkOpener final : public links::LinkOpener {
public:
    // The error is the reason xdg-open could not be started. xdg-open may wait for the browser it starts,
    // so its end is awaited on a thread of its own and a failure there is only logged.
    std::expected<void, std::string> open(std::string_view address) override;
};

}  // namespace norvexia_recorder_lib::linux
