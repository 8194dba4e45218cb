#include "update/check_update.hpp"

#include <fmt/format.h>

#include "api/text.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "update/manifest.hpp"

namespace norvexia_recorder_lib::update {

UpdaterConfig updater_config(shell::App& app) {
    const auto& settings = app.context().config.updater;
    UpdaterConfig config;
    if (!settings.endpoints.empty()) config.endpoint = settings.endpoints.front();
    config.pubkey = settings.pubkey;
    config.running_version = app.context().package.version_text;
    config.platform = UPDATE_PLATFORM;
    config.plain_http_loopback = settings.plain_http_loopback;
    config.request_timeout = UPDATE_REQUEST_TIMEOUT;
    return config;
}

UpdateInfo installable_info(const Update& update) {
    UpdateInfo info;
    info.version = update.version;
    if (update.notes && !recorder_core::api::trim_whitespace(*update.notes).empty()) info.notes = update.notes;
    info.installable = true;
    return info;
}

void store_pending_update(state::AppState& state, std::optional<Update> value) {
    std::lock_guard lock(state.pending_update_mutex);
    state.pending_update.swap(value);
}

UpdateCheckOutcome check_update(shell::App& app, version::Force force) {
    UpdateCheckOutcome outcome;
    outcome.current = app.context().package.version_text;
    auto state = try_app_state(app);

    std::string message;
    auto updater = Updater::build(updater_config(app));
    if (!updater) {
        message = fmt::format("kontrolu aktualizací nelze spustit: {}", updater.error());
    } else if (auto found = updater->check(); !found) {
        message = fmt::format("kontrola aktualizací selhala: {}", found.error());
    } else {
        if (*found) outcome.update = installable_info(**found);
        if (state) store_pending_update(*state, std::move(*found));
        return outcome;
    }

    recorder_core::logging::logger("norvexia_recorder_lib::update")
        ->info("{} — zkouším upozornění přes /api/app-version", message);
    // The user is told what the last source asked said; the updater's failure stays in the log above.
    auto problem = [](const std::string& cause) {
        return fmt::format(
            "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server nedostupný. ({})", cause);
    };
    if (!state) {
        outcome.problem = problem(message);
        return outcome;
    }
    const auto server = version::check_server_version(*state->db, state->current_server_url(), force);
    if (server.newer) outcome.update = UpdateInfo{server.newer->version, std::nullopt, server.newer->url, false};
    if (server.failure) outcome.problem = problem(*server.failure);
    return outcome;
}

}  // namespace norvexia_recorder_lib::update
