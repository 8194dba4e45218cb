#include "commands/settings_commands.hpp"

#include "account/account_check.hpp"
#include "autostart/autostart.hpp"
#include "commands/arguments.hpp"
#include "commands/commands_log.hpp"
#include "errors/user_message.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "state/auto_mode.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<Work, std::string> set_auto_mode(const Call& call) {
    auto text = required_string(call, "mode");
    if (!text) return std::unexpected(text.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    auto mode = state::parse_auto_mode(*text);
    if (!mode) return std::unexpected(std::string("Neznámý režim automatického nahrávání."));
    return [state = *state, mode = *mode]() -> Reply {
        const char* canonical = state::auto_mode_text(mode);
        if (auto stored = state->db->set_setting("auto_mode", canonical); !stored) {
            return std::unexpected(errors::user_message(stored.error()));
        }
        {
            std::lock_guard lock(state->auto_mode_mutex);
            state->auto_mode = mode;
        }
        log()->info("režim detekce: {}", canonical);
        return kNullReply;
    };
}

std::expected<Work, std::string> set_autostart(const Call& call) {
    auto enabled = required_bool(call, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [app = &call.app, state = *state, enabled = *enabled]() -> Reply {
        auto facility = app->state().try_get<autostart::Autostart>();
        if (!facility) return std::unexpected(std::string("Spuštění po přihlášení se nepodařilo nastavit: není k dispozici"));
        if (auto applied = account::apply_autostart(*app, *facility, enabled); !applied) {
            return std::unexpected(applied.error());
        }
        refresh_tray(*app);
        return reply_text(state->autostart.load());
    };
}

Reply get_autostart(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return reply_text((*state)->autostart.load());
}

std::expected<Work, std::string> finish_onboarding(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state]() -> Reply {
        if (auto stored = state->db->set_setting("onboarding_done", "1"); !stored) {
            return std::unexpected(errors::user_message(stored.error()));
        }
        return kNullReply;
    };
}

}  // namespace norvexia_recorder_lib::commands
