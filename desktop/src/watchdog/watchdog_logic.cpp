#include "watchdog/watchdog_logic.hpp"

#include <cmath>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::watchdog {

const char* reason_name(ResumeReason reason) { return reason == ResumeReason::Wake ? "Wake" : "CaptureLost"; }

Tick tick_of(const recorder_core::recorder::Recorder& recorder) {
    const auto snapshot = recorder.snapshot();
    const auto levels = recorder.levels();
    Tick tick{snapshot.state, snapshot.rec_id, snapshot.elapsed_ms, levels.mic_db, levels.system_db,
              recorder.problem(), false};
    if (snapshot.state == "recording") tick.writer_failed = recorder.writer_failed();
    return tick;
}

nlohmann::ordered_json tick_payload(const Tick& tick, const std::optional<std::string>& warning) {
    auto level = [](float db) { return std::isfinite(db) ? nlohmann::ordered_json(db) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j;
    j["state"] = tick.state;
    j["rec_id"] = tick.rec_id ? nlohmann::ordered_json(*tick.rec_id) : nlohmann::ordered_json();
    j["elapsed_ms"] = tick.elapsed_ms;
    j["levels"] = {{"mic_db", level(tick.mic_db)}, {"system_db", level(tick.system_db)}};
    j["warning"] = warning ? nlohmann::ordered_json(*warning) : nlohmann::ordered_json();
    return j;
}

ResumeOutcome restart_segment(std::mutex& mutex, recorder_core::recorder::Recorder& recorder) {
    std::lock_guard lock(mutex);
    // The tick saw a running recording without holding the lock since; a stop or the user's pause may have
    // come in between, and neither is a failure nor something to undo.
    if (recorder.snapshot().state != "recording") return NothingToResume{};
    if (auto paused = recorder.pause(); !paused) {
        recorder_core::logging::logger("norvexia_recorder_lib")
            ->warn("segment po probuzení nelze uzavřít: {}", paused.error().display());
    }
    if (auto resumed = recorder.resume(); !resumed) return ResumeFailed{resumed.error().display()};
    return Resumed{};
}

ResumeOutcome retry_resume(std::mutex& mutex, recorder_core::recorder::Recorder& recorder) {
    std::lock_guard lock(mutex);
    if (recorder.snapshot().state != "paused") return NothingToResume{};
    if (auto resumed = recorder.resume(); !resumed) return ResumeFailed{resumed.error().display()};
    return Resumed{};
}

bool TickCadence::should_send(bool has_recording) {
    if (has_recording) {
        cycles_ = 0;
        return true;
    }
    ++cycles_;
    return cycles_ % 4 == 0;
}

bool SilenceWatch::update(bool eligible, float mic_db, float system_db, recorder_core::Clock::Instant now) {
    if (!eligible || mic_db > silence_threshold_db || system_db > silence_threshold_db) {
        counting_ = false;
        return false;
    }
    if (!counting_) {
        counting_ = true;
        since_ = now;
        return false;
    }
    if (now - since_ < silence_limit) return false;
    counting_ = false;
    return true;
}

}  // namespace norvexia_recorder_lib::watchdog
