#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/meeting_source.hpp"
#include "clock/clock.hpp"
#include "detection/meeting_tracker.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::detection {

// What the meeting-detection thread owns.
struct DetectionContext {
    shell::App* app = nullptr;
    // Asked in this order every cycle; the first signal wins.
    std::vector<std::unique_ptr<recorder_core::capture::MeetingSource>> sources;
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
};

// Meeting detection: every two seconds it asks its sources whether a meeting is going on and applies the
// user's automatic mode once per meeting ("auto" starts a recording, "ask" opens the ask window, "off" does
// nothing); when the meeting is over it closes the ask window and stops the recording that detection or the
// ask window started.
class MeetingDetection {
public:
    explicit MeetingDetection(DetectionContext context);

    // One cycle: the sleep, one round of the sources, what follows from it. False, without a round, once the
    // program is ending.
    bool cycle();

    const MeetingTracker& tracker() const { return tracker_; }

private:
    std::optional<recorder_core::capture::MeetingSignal> poll_sources();
    Handling handle_meeting(const recorder_core::capture::MeetingSignal& signal);
    void end_meeting();

    DetectionContext context_;
    MeetingTracker tracker_;
};

// The meeting-detection thread's body: cycles until the program ends.
void run_meeting_detection(DetectionContext context);

}  // namespace norvexia_recorder_lib::detection
