#include "commands/permissions_commands.hpp"

#include <fmt/format.h>

#include "commands/arguments.hpp"
#include "commands/links_commands.hpp"
#include "commands/permission_probe.hpp"
#include "links/link_opener.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

constexpr const char* kNoPrivacySettings = "Na tomto systému se nastavení soukromí neotevírá.";

// A sound server has no privacy settings page: the checklist offers none, and none is opened.
bool has_privacy_settings(const Call& call) {
    auto state = try_app_state(call.app);
    return !state || !state->capture_platform ||
           state->capture_platform->privacy != recorder_capture_windows::PrivacyModel::SoundServer;
}

// The work that reads the checklist, over the system the capture runs on.
std::expected<Work, std::string> checklist_work(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    PermissionPorts ports;
    if (const auto& platform = (*state)->capture_platform) {
        ports.privacy = platform->privacy;
        ports.registry = platform->signals.watch.registry;
        ports.version = platform->version_reader;
        ports.audio = platform->audio_host;
    }
    return [ports = std::move(ports)]() -> Reply { return reply_text(permissions_json(probe_permissions(ports))); };
}

}  // namespace

std::optional<std::string_view> privacy_settings_address(std::string_view key) {
    if (key == "microphone") return "ms-settings:privacy-microphone";
    if (key == "devices") return "ms-settings:sound";
    return std::nullopt;
}

std::expected<Work, std::string> permissions_status(const Call& call) {
    // Read only for its type: with nothing measured, a fresh check and the first one are the same.
    if (auto probe = optional_bool(call, "probe"); !probe) return std::unexpected(probe.error());
    return checklist_work(call);
}

std::expected<Work, std::string> request_permissions(const Call& call) {
    // No permission of this system can be asked for: the key only has to be there.
    if (auto key = required_string(call, "key"); !key) return std::unexpected(key.error());
    return checklist_work(call);
}

std::expected<Work, std::string> open_privacy_settings(const Call& call) {
    auto key = required_string(call, "key");
    if (!key) return std::unexpected(key.error());
    const auto address = privacy_settings_address(*key);
    if (!address || !has_privacy_settings(call)) return std::unexpected(std::string(kNoPrivacySettings));
    return [app = &call.app, address = std::string(*address)]() -> Reply {
        auto opener = app->state().try_get<links::LinkOpener>();
        if (!opener) return std::unexpected(fmt::format("Nastavení se nepodařilo otevřít: {}", kNoLinkOpener));
        if (auto opened = opener->open(address); !opened) {
            return std::unexpected(fmt::format("Nastavení se nepodařilo otevřít: {}", opened.error()));
        }
        return kNullReply;
    };
}

}  // namespace norvexia_recorder_lib::commands
