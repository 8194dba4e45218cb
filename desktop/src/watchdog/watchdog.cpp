#include "watchdog/watchdog.hpp"

#include <fmt/format.h>

#include <thread>

#include "actions/actions.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "shell/guarded.hpp"
#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::watchdog {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib"); }

// The tick under the recorder's lock, or from the status copy while another thread holds it.
Tick take_tick(state::AppState& state) {
    std::unique_lock lock(state.recorder_mutex, std::try_to_lock);
    if (lock.owns_lock()) return tick_of(*state.recorder);
    lock = {};
    const auto status = state.status_snapshot();
    return Tick{status.state_text, std::nullopt, status.elapsed_ms, -120.0f, -120.0f, status.sink_warning, false};
}

}  // namespace

bool report_resume_outcome(shell::App& app, const ResumeOutcome& outcome, ResumeReason reason, bool had_problem) {
    auto state = try_app_state(app);
    if (!state) return true;
    if (std::holds_alternative<Resumed>(outcome)) {
        log()->info("nahrávání po probuzení pokračuje");
        {
            std::lock_guard lock(state->ui_status_mutex);
            state->ui_status.problem = false;
            state->ui_status.problem_text.reset();
        }
        if (had_problem) events::notify(app, "Nahrávání pokračuje", "Mikrofon je zpátky, nahrávám.");
        refresh_tray(app);
        return true;
    }
    if (const auto* failed = std::get_if<ResumeFailed>(&outcome)) {
        log()->warn("nelze pokračovat v nahrávání ({}): {}", reason_name(reason), failed->text);
        const bool lost = reason == ResumeReason::CaptureLost;
        {
            std::lock_guard lock(state->ui_status_mutex);
            state->ui_status.problem = true;
            state->ui_status.problem_text =
                lost ? fmt::format("Nahrávání se přerušilo a nepodařilo se pokračovat: {} Zkouším dál…", failed->text)
                     : fmt::format("Po probuzení nelze pokračovat v nahrávání: {} Zkouším dál…", failed->text);
        }
        if (!had_problem) {
            events::notify(app, "Nahrávání se přerušilo",
                   lost ? "Nahrávání se přerušilo a nejde na něj navázat. Zkouším to dál — zkontroluj mikrofon a "
                          "místo na disku."
                        : "Po probuzení se nepodařilo pokračovat. Zkouším to dál — zkontroluj mikrofon.");
        }
        refresh_tray(app);
        return false;
    }
    {
        std::lock_guard lock(state->ui_status_mutex);
        state->ui_status.problem_text.reset();
    }
    refresh_tray(app);
    return true;
}

void stop_after_silence(shell::App& app) {
    if (auto state = try_app_state(app)) {
        auto stopped = actions::stop(*state);
        if (stopped) {
            log()->info("nahrávka {} zařazena do fronty po tichu", stopped->id);
            events::notify(app, "Nahrávání ukončeno",
                   "Půl minuty bylo ticho na mikrofonu i na zvuku systému, takže jsem nahrávku uzavřel a odesílám ji.");
        } else {
            log()->warn("ukončení po tichu selhalo: {}", stopped.error());
        }
    }
    refresh_tray(app);
}

void run_recorder_watchdog(shell::App& app, std::shared_ptr<const recorder_core::Clock> clock) {
    std::int64_t previous = recorder_core::unix_ms(clock->wall_now());
    TickCadence cadence;
    SilenceWatch silence;
    bool pending = false;
    ResumeReason retry_reason = ResumeReason::Wake;

    while (true) {
        clock->sleep_for(500ms);
        const std::int64_t now_ms = recorder_core::unix_ms(clock->wall_now());
        const std::int64_t gap = now_ms - previous;
        auto state = try_app_state(app);
        if (!state || state->quitting.load()) return;

        Tick tick = take_tick(*state);

        // Whether the user was already told of a failure is read before the resumption: its own state
        // changes clear the problem text on the way.
        const bool had_problem = state->status_snapshot().problem_text.has_value();
        if (pending) {
            pending = !report_resume_outcome(app, retry_resume(state->recorder_mutex, *state->recorder), retry_reason,
                                             had_problem);
        } else if (gap >= wake_gap_ms && tick.state == "recording") {
            log()->info("probuzení po {} s — nový segment", gap / 1000);
            retry_reason = ResumeReason::Wake;
            pending = !report_resume_outcome(app, restart_segment(state->recorder_mutex, *state->recorder),
                                             ResumeReason::Wake, had_problem);
        } else if (tick.writer_failed) {
            log()->warn("nahrávací vrstva ztratila otevřený segment — pokračuji novým");
            retry_reason = ResumeReason::CaptureLost;
            pending = !report_resume_outcome(app, restart_segment(state->recorder_mutex, *state->recorder),
                                             ResumeReason::CaptureLost, had_problem);
        }

        const bool eligible = tick.state == "recording" && state->silence_armed.load();
        if (silence.update(eligible, tick.mic_db, tick.system_db, clock->now())) {
            log()->info("{} s ticha na obou kanálech — ukončuji nahrávání", 30);
            state->silence_armed.store(false);
            // Counted like every worker, so that the end of the program waits for it before the shell goes.
            state->running_workers.fetch_add(1);
            std::thread([&app, state] {
                recorder_core::name_this_thread("silence-stop");
                shell::guarded("zastavení po tichu", [&app] { stop_after_silence(app); });
                state->running_workers.fetch_sub(1);
            }).detach();
        }

        {
            std::lock_guard lock(state->ui_status_mutex);
            state->ui_status.state_text = tick.state;
            state->ui_status.elapsed_ms = tick.elapsed_ms;
            state->ui_status.sink_warning = tick.problem;
        }

        if (cadence.should_send(tick.rec_id.has_value())) {
            app.emit("recorder-tick", tick_payload(tick, state->current_warning()));
            refresh_tray(app);
        }
        previous = now_ms;
    }
}

}  // namespace norvexia_recorder_lib::watchdog
