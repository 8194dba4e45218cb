#include "state/app_handle.hpp"

#include "logging/log.hpp"
#include "notify/notify.hpp"
#include "tray/tray.hpp"

namespace norvexia_recorder_lib {

std::shared_ptr<state::AppState> try_app_state(shell::App& app) { return app.state().try_get<state::AppState>(); }

void refresh_tray(shell::App& app) {
    if (auto tray = app.state().try_get<tray::Tray>()) tray->refresh();
}

}  // namespace norvexia_recorder_lib

namespace norvexia_recorder_lib::events {

void notify(shell::App& app, std::string_view title, std::string_view body) {
    auto notifier = app.state().try_get<notify::Notifier>();
    if (!notifier) {
        recorder_core::logging::logger("norvexia_recorder_lib::events")
            ->warn("notifikaci nelze zobrazit: {}", "notifikace nejsou k dispozici");
        return;
    }
    notify::notify(*notifier, title, body);
}

}  // namespace norvexia_recorder_lib::events
