#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "clock/clock.hpp"
#include "recorder/recorder.hpp"

namespace norvexia_recorder_lib::watchdog {

inline constexpr std::int64_t wake_gap_ms = 20000;
inline constexpr float silence_threshold_db = -60.0f;
inline constexpr auto silence_limit = std::chrono::seconds(30);

enum class ResumeReason : std::uint8_t { Wake = 0, CaptureLost = 1 };
const char* reason_name(ResumeReason reason);

struct Resumed {};
struct ResumeFailed {
    std::string text;
};
struct NothingToResume {};
using ResumeOutcome = std::variant<Resumed, ResumeFailed, NothingToResume>;

// What one cycle saw of the recorder: taken under its lock, or from the status copy while it is busy.
struct Tick {
    std::string state;
    std::optional<std::string> rec_id;
    std::int64_t elapsed_ms = 0;
    float mic_db = -120.0f;
    float system_db = -120.0f;
    std::optional<std::string> problem;
    bool writer_failed = false;
};

// The tick under the recorder's lock; `writer_failed` is asked only of a running, unpaused recording.
Tick tick_of(const recorder_core::recorder::Recorder& recorder);

// The "recorder-tick" payload.
nlohmann::ordered_json tick_payload(const Tick& tick, const std::optional<std::string>& warning);

// Closes the open segment and opens the next one, holding the recorder's lock throughout. A failed close is
// logged and the resumption tried anyway. A recording no longer running by then is left alone.
ResumeOutcome restart_segment(std::mutex& mutex, recorder_core::recorder::Recorder& recorder);

// Resumes a paused recording after a failed resumption; nothing to do when it is no longer paused.
ResumeOutcome retry_resume(std::mutex& mutex, recorder_core::recorder::Recorder& recorder);

// The tick event and tray refresh come every cycle while a recording is open, otherwise every fourth.
class TickCadence {
public:
    bool should_send(bool has_recording);

private:
    std::uint64_t cycles_ = 0;
};

// Thirty seconds with both channels at or below -60 dB, counted only while the recording is eligible.
class SilenceWatch {
public:
    // True once when the silence has lasted long enough; the watch then starts over.
    bool update(bool eligible, float mic_db, float system_db, recorder_core::Clock::Instant now);

private:
    // A plain instant with its own flag rather than an optional: g++ at -O2 cannot follow an optional's
    // engagement through the inlined watchdog loop and warns that the instant may be read unset.
    bool counting_ = false;
    recorder_core::Clock::Instant since_{};
};

}  // namespace norvexia_recorder_lib::watchdog
