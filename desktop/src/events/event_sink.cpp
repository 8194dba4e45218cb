#include "events/event_sink.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "pairing/pairing_state.hpp"
#include "state/app_handle.hpp"
#include "util/overloaded.hpp"

namespace norvexia_recorder_lib::events {

namespace event = recorder_core::recorder::event;

void handle_recorder_event(shell::App& app, recorder_core::recorder::RecorderEvent e) {
    auto log = recorder_core::logging::logger("norvexia_recorder_lib::events");
    auto state = try_app_state(app);
    if (state) {
        std::lock_guard lock(state->ui_status_mutex);
        state::apply_event(state->ui_status, e);
    }

    std::visit(recorder_core::Overloaded{
                   [&](const event::Published& p) {
                       notify(app, "Zápis ze schůzky je hotový", fmt::format("{}\n{}", p.title, p.web_url));
                   },
                   [&](const event::UploadFailed& f) { notify(app, "Nahrávku se nepodařilo odeslat", f.error); },
                   [&](const event::RecordingDropped& d) { log->info("nahrávka opustila frontu: {}", d.reason); },
                   [&](const event::Unpaired& u) {
                       if (state && pairing::forget_device_token(*state->pairing, u.token_generation)) {
                           log->warn("server odmítl device token — přecházím do stavu nespárováno");
                           notify(app, "Norvexia Recorder", "Zařízení bylo odpojeno, spáruj ho prosím znovu.");
                       }
                   },
                   [](const auto&) {},
               },
               e);

    app.emit("recorder-event", recorder_core::recorder::to_json(e));
    refresh_tray(app);
}

recorder_core::recorder::RecorderListener make_event_sink(shell::App& app) {
    return [&app](recorder_core::recorder::RecorderEvent e) { handle_recorder_event(app, std::move(e)); };
}

}  // namespace norvexia_recorder_lib::events
