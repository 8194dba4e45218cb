#include "sessions/active_session_users.hpp"

#include <fmt/format.h>

#include "registry/exe_name.hpp"

namespace recorder_capture_windows::sessions {

std::string describe(const SessionError& error) {
    const bool described = error.description && !error.description->empty();
    if (!error.code) return described ? *error.description : std::string();
    const std::string code = fmt::format("0x{:08X}", *error.code);
    if (!described) return code;
    return fmt::format("{} ({})", *error.description, code);
}

std::expected<registry::MicUsers, SessionError> active_session_users(CaptureSessions& sessions,
                                                                     const process::ProcessImages& processes,
                                                                     std::string_view own_exe) {
    auto listed = sessions.default_capture_sessions();
    if (!listed) return std::unexpected(std::move(listed.error()));
    registry::MicUsers users;
    for (const auto& session : *listed) {
        if (session.state != SessionState::Active) continue;
        if (session.process_id == 0) {
            users.unidentified = true;
            continue;
        }
        const auto path = processes.image_path(session.process_id);
        const auto name = path ? registry::exe_name_from_path(*path) : std::nullopt;
        if (!name) {
            users.unidentified = true;
        } else if (*name != own_exe) {
            users.apps.push_back(*name);
        }
    }
    registry::sort_unique(users.apps);
    return users;
}

}  // namespace recorder_capture_windows::sessions
