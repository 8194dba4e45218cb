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

// A text shared with whoever sets it, read under its mutex.
struct SharedText {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<std::string>> text = std::make_shared<std::optional<std::string>>();

    std::optional<std::string> copy() const;
};

// What the meeting-detection thread owns.
struct DetectionContext {
    shell::App* app = nullptr;
    // Asked in this order every cycle; the first signal wins.
    std::vector<std::unique_ptr<recorder_core::capture::MeetingSource>> sources;
    // Offered by the ask window when the meeting has no title.
    SharedText ask_fallback_label;
    // What keeps detection from working, shown as the window's warning.
    SharedText detection_obstacle;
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
    void show_obstacle();
    Handling handle_meeting(const recorder_core::capture::MeetingSignal& signal);
    void end_meeting();

    DetectionContext context_;
    MeetingTracker tracker_;
};

// The meeting-detection thread's body: cycles until the program ends.
void run_meeting_detection(DetectionContext context);

}  // namespace norvexia_recorder_lib::detection
