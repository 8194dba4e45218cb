#include "update/restart.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "entry/logging_setup.hpp"
#include "instance/instance_guard.hpp"
#include "instance/main_window.hpp"
#include "logging/log.hpp"
#include "shutdown/shutdown.hpp"
#include "state/app_handle.hpp"
#include "update/update_log.hpp"

namespace norvexia_recorder_lib::update {

namespace {

// The new program did not start: this one serves the user again, as the one instance of the program. A quit
// chosen while the restart was tried is left to end it, with no window shown.
void go_on_after_failed_restart(shell::App& app, const std::shared_ptr<state::AppState>& state,
                                const std::shared_ptr<instance::InstanceListener>& guard) {
    if (guard) {
        if (auto reclaimed = guard->reclaim(); !reclaimed) {
            // Another launch holds the instance now: two must never serve the same queue.
            log()->error("jedinou instanci nelze získat zpět: {} — končím", reclaimed.error());
            shutdown::begin_shutdown(app);
            return;
        }
    }
    if (state) {
        // Nothing is being installed any more: recordings and another try are allowed again.
        state->update_installing.store(false);
        if (state->quitting.load()) return;
    }
    instance::show_main_window(app);
    events::notify(app, "Norvexia Recorder", NEW_VERSION_NOT_STARTED_TEXT);
}

}  // namespace

void wait_for_stopped_uploader(state::AppState& state) {
    std::shared_ptr<std::atomic<bool>> done;
    {
        std::lock_guard lock(state.uploader_mutex);
        if (state.uploader) done = state.uploader->done_flag();
    }
    if (!done) return;
    // The uploader only sets a flag when it ends, with nothing to wait on: it is looked at within the same
    // 2 s bound as the uploader handle's own wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<void, NotRestarted> restart_into_new_version(shell::App& app, ProgramHost& host,
                                                           PreviousProgram& previous) {
    auto state = try_app_state(app);
    if (state && state->quitting.load()) {
        // The program is ending anyway; its next start is the new version.
        log()->error("restart po aktualizaci selhal: {}", "aplikace se ukončuje");
        return std::unexpected(NotRestarted::Quitting);
    }
    for (const auto& window : app.context().config.windows) {
        if (auto* shown = app.window(window.label)) (void)shown->hide();
    }
    entry::flush_logs();
    // The new program must find the instance free, or it would hand its launch back to this one.
    auto guard = app.state().try_get<instance::InstanceListener>();
    if (guard) guard->release();
    auto started = host.start_program();
    if (started) {
        previous.discard();
        host.end_process(0);
        return {};
    }
    log()->error("restart po aktualizaci selhal: {}", started.error());
    if (auto restored = previous.restore(); restored) {
        log()->info("předchozí verze programu je zpět na svém místě");
    } else {
        log()->error("předchozí verzi programu nelze vrátit na její místo: {}", restored.error().description);
    }
    go_on_after_failed_restart(app, state, guard);
    return std::unexpected(NotRestarted::NewProgramDidNotStart);
}

void resume_uploader(state::AppState& state) {
    if (!state.start_uploader) return;
    // The stopped uploader lets its thread go first (a bounded wait), outside the lock that a quit takes.
    std::optional<recorder_core::uploader::UploaderHandle> stopped;
    {
        std::lock_guard lock(state.uploader_mutex);
        if (state.uploader) stopped.emplace(std::move(*state.uploader));
        state.uploader.reset();
    }
    stopped.reset();
    std::lock_guard lock(state.uploader_mutex);
    // Tested under the lock with which a quit stops the uploader: either that quit finds the new one and
    // stops it, or it came first and none is started.
    if (state.quitting.load()) return;
    auto started = state.start_uploader();
    if (!started) {
        log()->error("uploader po nepovedeném restartu nelze spustit: {}", started.error().display());
        return;
    }
    state.uploader.emplace(std::move(*started));
}

}  // namespace norvexia_recorder_lib::update
