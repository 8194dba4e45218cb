#include "commands/links_commands.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "links/link_opener.hpp"
#include "links/open_link.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<Work, std::string> open_logs(const Call& call) {
    return [app = &call.app]() -> Reply {
        const std::filesystem::path folder = app->folders().logs;
        if (folder.empty()) return std::unexpected(fmt::format("Adresář s logy nelze najít: {}", "cesta není známá"));
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("Adresář s logy nelze vytvořit: {}", ec.message()));
        auto opener = app->state().try_get<links::LinkOpener>();
        if (!opener) return std::unexpected(fmt::format("Adresář s logy nelze otevřít: {}", kNoLinkOpener));
        if (auto opened = opener->open(folder.string()); !opened) {
            return std::unexpected(fmt::format("Adresář s logy nelze otevřít: {}", opened.error()));
        }
        return kNullReply;
    };
}

std::expected<Work, std::string> open_web(const Call& call) {
    auto url = required_string(call, "url");
    if (!url) return std::unexpected(url.error());
    return [app = &call.app, url = std::move(*url)]() -> Reply {
        auto opener = app->state().try_get<links::LinkOpener>();
        if (!opener) return std::unexpected(fmt::format("Odkaz se nepodařilo otevřít: {}", kNoLinkOpener));
        if (auto opened = links::open_link(*opener, url); !opened) return std::unexpected(opened.error());
        return kNullReply;
    };
}

}  // namespace norvexia_recorder_lib::commands
