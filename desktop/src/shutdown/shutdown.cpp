#include "shutdown/shutdown.hpp"

#include <chrono>
#include <thread>

#include "clock/clock.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"
#include "shell/guarded.hpp"
#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::shutdown {

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::shutdown"); }

void stop_uploader(state::AppState& state) {
    std::lock_guard lock(state.uploader_mutex);
    if (state.uploader) state.uploader->stop_flag()->raise();
}

// The event loop is ending and the shell goes away with it: the uploader is stopped and dropped (its
// bounded wait) and the worker threads are given a moment to see `quitting`, so that none of them reports
// to a shell that no longer exists.
void finish_threads(state::AppState& state) {
    state.quitting.store(true);
    state.exiting.raise();
    std::optional<recorder_core::uploader::UploaderHandle> uploader;
    {
        std::lock_guard lock(state.uploader_mutex);
        if (state.uploader) uploader.emplace(std::move(*state.uploader));
        state.uploader.reset();
    }
    uploader.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (state.running_workers.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void on_run_event(shell::App& app, shell::RunEvent& event) {
    switch (event.kind()) {
    case shell::RunEventKind::Exit:
        if (auto state = try_app_state(app)) finish_threads(*state);
        break;
    case shell::RunEventKind::ExitRequested:
        if (!event.code()) {
            event.prevent_exit();
        } else if (begin_shutdown(app)) {
            event.prevent_exit();
        }
        break;
    default:
        break;
    }
}

bool begin_shutdown(shell::App& app) {
    auto state = try_app_state(app);
    if (!state) return false;
    if (state->quitting.exchange(true)) return false;
    stop_uploader(*state);
    {
        std::lock_guard lock(state->ui_status_mutex);
        state->ui_status.quitting = true;
    }
    refresh_tray(app);
    std::thread([&app] {
        recorder_core::name_this_thread("shutdown");
        shell::guarded("vlákno ukončení", [&app] { run_shutdown(app); });
    }).detach();
    return true;
}

void run_shutdown(shell::App& app) {
    if (auto state = try_app_state(app)) {
        stop_uploader(*state);
        std::unique_lock lock(state->recorder_mutex);
        const auto snapshot = state->recorder->snapshot();
        if (snapshot.state == "recording" || snapshot.state == "paused") {
            log()->info("ukončuji: zavírám nahrávku {}",
                        snapshot.rec_id ? "Some(\"" + *snapshot.rec_id + "\")" : std::string("None"));
            const auto started = std::chrono::steady_clock::now();
            auto stopped = state->recorder->stop();
            lock.unlock();
            state->auto_started.store(false);
            if (stopped) {
                const auto took = recorder_core::elapsed_ms(started, std::chrono::steady_clock::now());
                log()->info("ukončuji: nahrávka {} je ve frontě ({} ms)", stopped->id, took);
            } else {
                log()->warn("ukončuji: nahrávku nelze uzavřít: {}", stopped.error().display());
            }
        }
    }
    app.exit(0);
}

}  // namespace norvexia_recorder_lib::shutdown
