#include "update/restart.hpp"

#include <chrono>
#include <thread>

#include "entry/logging_setup.hpp"
#include "instance/instance_guard.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "update/update_log.hpp"

namespace norvexia_recorder_lib::update {

namespace {

// The uploader was told to stop when the installation finished; a request under way may end first.
void wait_for_uploader(state::AppState& state) {
    std::shared_ptr<std::atomic<bool>> done;
    {
        std::lock_guard lock(state.uploader_mutex);
        if (state.uploader) done = state.uploader->done_flag();
    }
    if (!done) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void restart_into_new_version(shell::App& app, ProgramHost& host) {
    auto state = try_app_state(app);
    if (state && state->quitting.load()) {
        // The program is ending anyway; its next start is the new version.
        log()->error("restart po aktualizaci selhal: {}", "aplikace se ukončuje");
        return;
    }
    for (const auto& window : app.context().config.windows) {
        if (auto* shown = app.window(window.label)) (void)shown->hide();
    }
    if (state) wait_for_uploader(*state);
    entry::flush_logs();
    // The new program must find the instance free, or it would hand its launch back to this one.
    if (auto guard = app.state().try_get<instance::InstanceListener>()) guard->release();
    if (auto started = host.start_program(); !started) {
        log()->error("restart po aktualizaci selhal: {}", started.error());
        events::notify(app, "Norvexia Recorder", RESTART_FAILED_TEXT);
        return;
    }
    host.end_process(0);
}

}  // namespace norvexia_recorder_lib::update
