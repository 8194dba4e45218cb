#include "actions/actions.hpp"

#include "errors/user_message.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::actions {

namespace {

constexpr const char* update_text = "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu.";
constexpr const char* quitting_text = "Aplikace se ukončuje.";

// Why no recording may start now, if anything stands in the way.
const char* start_refusal(const state::AppState& app) {
    if (app.update_installing.load()) return update_text;
    // The shutdown closes the recording it finds and then ends the process: a later one would be lost.
    if (app.quitting.load()) return quitting_text;
    return nullptr;
}

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::actions"); }

}  // namespace

std::expected<std::string, std::string> start(state::AppState& app, std::optional<std::string> title_hint) {
    if (const char* refusal = start_refusal(app)) return std::unexpected(refusal);
    std::unique_lock lock(app.recorder_mutex);
    // Checked again under the lock: an installation or a shutdown that began while this start waited for
    // the recorder must not find a recording started behind its back.
    if (const char* refusal = start_refusal(app)) return std::unexpected(refusal);
    auto started = app.recorder->start(std::move(title_hint));
    lock.unlock();
    if (!started) return std::unexpected(errors::user_message(started.error()));
    app.recording_active->store(true);
    log()->info("nahrávání {} začalo", *started);
    return *started;
}

std::expected<void, std::string> pause(state::AppState& app) {
    std::lock_guard lock(app.recorder_mutex);
    if (auto paused = app.recorder->pause(); !paused) return std::unexpected(errors::user_message(paused.error()));
    return {};
}

std::expected<void, std::string> resume(state::AppState& app) {
    std::lock_guard lock(app.recorder_mutex);
    if (auto resumed = app.recorder->resume(); !resumed) {
        return std::unexpected(errors::user_message(resumed.error()));
    }
    return {};
}

std::expected<recorder_core::queue::Recording, std::string> stop(state::AppState& app) {
    std::unique_lock lock(app.recorder_mutex);
    auto stopped = app.recorder->stop();
    lock.unlock();
    app.auto_started.store(false);
    app.silence_armed.store(false);
    app.recording_active->store(false);
    if (!stopped) return std::unexpected(errors::user_message(stopped.error()));
    log()->info("nahrávání {} zastaveno, ve frontě", stopped->id);
    return std::move(*stopped);
}

}  // namespace norvexia_recorder_lib::actions
