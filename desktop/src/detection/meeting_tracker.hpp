#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "capture/meeting_source.hpp"
#include "clock/clock.hpp"

namespace norvexia_recorder_lib::detection {

// The loop sleeps this long at the top of every cycle, before it asks the sources.
inline constexpr std::chrono::seconds DETECTION_INTERVAL{2};
// A meeting ends at the first cycle at which this long has passed since its first silent cycle.
inline constexpr std::chrono::seconds MEETING_END_AFTER{15};
// A meeting whose automatic start fails is tried again on this many qualifying signals in all.
inline constexpr std::uint8_t AUTO_START_ATTEMPTS = 3;

// "TitleAndMic", "MicOnly" or "TitleOnly", as the log names the kinds.
const char* signal_kind_name(recorder_core::capture::MeetingSignalKind kind);

// What a cycle asks of the loop.
enum class MeetingStep : std::uint8_t {
    None,    // nothing to do
    Handle,  // apply the automatic mode to this meeting
    End,     // the meeting is over
};

// How a handling went.
enum class Handling : std::uint8_t {
    Done,         // the meeting is dealt with: a recording started, the ask taken, "off", or a guard refused
    StartFailed,  // the automatic start failed; the meeting may be handled again
};

// The current meeting as the cycles see it: when it began, whether it has been dealt with, since when no
// source has reported it. A window title without microphone use keeps a meeting alive but never has it
// handled; a meeting ends after a silent stretch of `MEETING_END_AFTER`.
class MeetingTracker {
public:
    struct Active {
        // The first cycle without a signal since the last signal; none while signals keep coming.
        std::optional<recorder_core::Clock::Instant> absent_since;
        bool handled = false;
        // Handlings of this meeting: cycles with a qualifying signal while it was not handled.
        std::uint8_t attempts = 0;

        bool operator==(const Active&) const = default;
    };

    // One cycle's observation (none: no source reported anything) at `now`.
    MeetingStep observe(const std::optional<recorder_core::capture::MeetingSignal>& signal,
                        recorder_core::Clock::Instant now);
    // The outcome of the handling that the last `observe` asked for.
    void handled(Handling handling);

    // The meeting going on, or none.
    const std::optional<Active>& meeting() const { return meeting_; }

private:
    std::optional<Active> meeting_;
};

}  // namespace norvexia_recorder_lib::detection
