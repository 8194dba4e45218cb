#include "update/update_notifier.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "logging/log.hpp"
#include "shell/guarded.hpp"
#include "state/app_handle.hpp"
#include "threads/thread_name.hpp"
#include "update/check_update.hpp"
#include "update/update_log.hpp"

namespace norvexia_recorder_lib::update {

namespace {

constexpr const char* kNotifiedVersion = "update_notified_version";

void run_cycle(shell::App& app) {
    const auto outcome = check_update(app, version::Force::No);
    if (const auto& update = outcome.update) {
        log()->info("je dostupná novější verze {} ({})", update->version,
                    update->installable ? "aplikace ji umí nainstalovat sama" : "jen ke stažení");
        if (auto state = try_app_state(app)) {
            const auto notified = state->db->get_setting(kNotifiedVersion);
            if (!notified || *notified != update->version) {
                const std::string body =
                    update->installable
                        ? fmt::format("Verze {} je připravená. Otevři Norvexia Recorder → Nastavení a klikni na "
                                      "„Nainstalovat a restartovat“.",
                                      update->version)
                        : fmt::format("Verze {} je ke stažení. Otevři Norvexia Recorder → Nastavení.", update->version);
                events::notify(app, "Je k dispozici nová verze", body);
                // A failed write only means the same version is announced again at the next check.
                (void)state->db->set_setting(kNotifiedVersion, update->version);
            }
        }
    }
    app.emit("update-available", update_info_json(outcome.update));
}

}  // namespace

void run_update_notifier(shell::App& app, const NotifierOptions& options) {
    for (;;) {
        auto state = try_app_state(app);
        if (!state || state->quitting.load()) return;
        state.reset();
        run_cycle(app);
        options.sleep(UPDATE_CHECK_INTERVAL);
    }
}

std::expected<void, std::string> start_update_notifier(shell::App& app, const std::shared_ptr<state::AppState>& state) {
    state->running_workers.fetch_add(1);
    try {
        std::thread([&app, state] {
            recorder_core::name_this_thread("update-notifier");
            shell::guarded("upozornění na aktualizace", [&app, &state] {
                NotifierOptions options;
                options.sleep = [&state](std::chrono::seconds pause) {
                    state->running_workers.fetch_sub(1);
                    std::this_thread::sleep_for(pause);
                    state->running_workers.fetch_add(1);
                };
                run_update_notifier(app, options);
            });
            state->running_workers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        state->running_workers.fetch_sub(1);
        return std::unexpected(fmt::format("vlákno upozornění na aktualizace nelze spustit: {}", e.what()));
    }
    return {};
}

}  // namespace norvexia_recorder_lib::update
