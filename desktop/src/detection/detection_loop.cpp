#include "detection/detection_loop.hpp"

#include <fmt/format.h>

#include "actions/actions.hpp"
#include "detection/ask_window.hpp"
#include "detection/detection_log.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::detection {

namespace {

using namespace std::chrono_literals;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

// The recorder's state name and whether a recording is open, paused or being encoded.
recorder_core::recorder::RecorderSnapshot recorder_snapshot(state::AppState& state) {
    std::lock_guard lock(state.recorder_mutex);
    return state.recorder->snapshot();
}

void set_problem_text(state::AppState& state, std::optional<std::string> text) {
    std::lock_guard lock(state.ui_status_mutex);
    state.ui_status.problem_text = std::move(text);
}

}  // namespace

MeetingDetection::MeetingDetection(DetectionContext context) : context_(std::move(context)) {}

bool MeetingDetection::cycle() {
    shell::App& app = *context_.app;
    // The interval is one wait that the end of the program cuts short, so that the loop is gone while the
    // shell still exists without waking in between to look for it.
    if (auto state = try_app_state(app)) {
        if (context_.clock->wait_for(DETECTION_INTERVAL, state->exiting)) return false;
    } else {
        context_.clock->sleep_for(DETECTION_INTERVAL);
    }

    const auto signal = poll_sources();
    switch (tracker_.observe(signal, context_.clock->now())) {
    case MeetingStep::Handle:
        tracker_.handled(handle_meeting(*signal));
        break;
    case MeetingStep::End:
        end_meeting();
        break;
    case MeetingStep::None:
        break;
    }
    return true;
}

std::optional<MeetingSignal> MeetingDetection::poll_sources() {
    for (auto& source : context_.sources) {
        if (auto signal = source->poll()) return signal;
    }
    return std::nullopt;
}

Handling MeetingDetection::handle_meeting(const MeetingSignal& signal) {
    shell::App& app = *context_.app;
    log()->info("detekce: schůzka {} ({})", signal.title.value_or("bez titulku"), signal_kind_name(signal.kind));
    auto state = try_app_state(app);
    if (!state) return Handling::Done;
    if (!state->is_paired()) {
        log()->info("detekce: zařízení není spárováno, nahrávání nezačíná");
        return Handling::Done;
    }
    if (state->quitting.load()) {
        log()->info("detekce: aplikace se ukončuje, nahrávání nezačíná");
        return Handling::Done;
    }
    if (recorder_snapshot(*state).rec_id) {
        log()->debug("detekce: už se nahrává (nebo zpracovávám), signál ignorován");
        return Handling::Done;
    }
    switch (state->current_auto_mode()) {
    case state::AutoMode::Off:
        return Handling::Done;
    case state::AutoMode::Ask:
        open_ask_window(app, signal.title);
        return Handling::Done;
    case state::AutoMode::Auto:
        break;
    }
    auto started = actions::start(*state, signal.title);
    if (!started) {
        log()->warn("auto-start nahrávání selhal: {}", started.error());
        set_problem_text(*state, fmt::format("Schůzku se nepodařilo začít nahrávat: {}", started.error()));
        refresh_tray(app);
        return Handling::StartFailed;
    }
    state->auto_started.store(true);
    // A meeting known only from the microphone may be a false alarm: the watchdog may end it after silence.
    state->silence_armed.store(signal.kind == MeetingSignalKind::MicOnly);
    set_problem_text(*state, std::nullopt);
    events::notify(app, "● Nahrávám schůzku", "Zrušit můžeš v Norvexia Recorder (tray menu).");
    return Handling::Done;
}

void MeetingDetection::end_meeting() {
    shell::App& app = *context_.app;
    log()->info("detekce: schůzka skončila");
    close_ask_window(app);
    auto state = try_app_state(app);
    // Only a recording that detection or the ask window started ends with the meeting.
    if (!state || !state->auto_started.load()) return;
    const auto snapshot = recorder_snapshot(*state);
    if (snapshot.state != "recording" && snapshot.state != "paused") return;
    auto stopped = actions::stop(*state);
    if (stopped) {
        log()->info("nahrávka {} zařazena do fronty", stopped->id);
    } else {
        log()->warn("automatické zastavení selhalo: {}", stopped.error());
    }
}

void run_meeting_detection(DetectionContext context) {
    MeetingDetection detection(std::move(context));
    while (detection.cycle()) {
    }
}

}  // namespace norvexia_recorder_lib::detection
