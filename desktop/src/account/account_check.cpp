#include "account/account_check.hpp"

#include "autostart/apply_autostart.hpp"
#include "errors/user_message.hpp"
#include "events/event_sink.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::account {

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib"); }

constexpr const char* defaulted_key = "autostart_defaulted";

void mark_defaulted(state::AppState& state) {
    if (auto written = state.db->set_setting(defaulted_key, "1"); !written) {
        log()->warn("příznak výchozího autostartu nelze uložit: {}", written.error().display());
    }
}

}  // namespace

void verify_token_on_start(shell::App& app) {
    auto state = try_app_state(app);
    if (!state) return;
    // The answer speaks of the token the request was sent with: one that came back after the user paired
    // again (or unpaired) must not put the old device's account over the new one.
    const std::uint64_t generation = state->api_target->generation();
    auto me = state->api->me();
    if (!me) {
        if (const auto* refused = me.error().get<recorder_core::ApiError::Unauthorized>()) {
            events::handle_recorder_event(app, recorder_core::recorder::event::Unpaired{refused->token_generation});
        } else if (log()->should_log(spdlog::level::info)) {
            log()->info("token nelze teď ověřit: {}", errors::api_user_message(me.error()));
        }
        return;
    }
    pairing::Account account{me->email, me->name};
    if (account.name && account.name->empty()) account.name.reset();
    auto& ctx = *state->pairing;
    {
        std::lock_guard pairing_lock(ctx.pairing_state_lock);
        // Unpaired, or paired anew, while the request ran.
        if (!state->api_target->token() || state->api_target->generation() != generation) return;
        {
            std::lock_guard lock(ctx.account_mutex);
            ctx.account = std::move(account);
        }
        ctx.paired.store(true);
    }
    log()->info("token je platný, zařízení {}", me->device_name);
    refresh_tray(app);
}

void apply_autostart_default(shell::App& app, autostart::Autostart& facility) {
    auto state = try_app_state(app);
    if (!state) return;
    auto stored = state->db->get_setting(defaulted_key);
    if (stored && stored->has_value()) return;
    if (state->autostart.load()) {
        mark_defaulted(*state);
        return;
    }
    if (auto applied = apply_autostart(app, facility, true); !applied) {
        log()->warn("spuštění po přihlášení nelze zapnout: {}", applied.error());
        return;
    }
    log()->info("spuštění po přihlášení zapnuto (výchozí nastavení)");
    mark_defaulted(*state);
    refresh_tray(app);
}

std::expected<void, std::string> apply_autostart(shell::App& app, autostart::Autostart& facility, bool enabled) {
    auto on = autostart::apply_autostart(facility, enabled ? autostart::Switch::On : autostart::Switch::Off);
    if (!on) return std::unexpected(on.error());
    if (auto state = try_app_state(app)) state->autostart.store(*on);
    return {};
}

}  // namespace norvexia_recorder_lib::account
