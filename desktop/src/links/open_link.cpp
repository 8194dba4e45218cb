#include "links/open_link.hpp"

#include <fmt/format.h>

namespace norvexia_recorder_lib::links {

std::expected<void, std::string> open_link(LinkOpener& opener, std::string_view address) {
    if (!address.starts_with("https://") && !address.starts_with("http://")) {
        return std::unexpected(std::string("Neplatná adresa."));
    }
    auto opened = opener.open(address);
    if (!opened) {
        return std::unexpected(fmt::format("Odkaz se nepodařilo otevřít: {}", opened.error()));
    }
    return {};
}

}  // namespace norvexia_recorder_lib::links
