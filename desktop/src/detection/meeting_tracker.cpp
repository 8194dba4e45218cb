#include "detection/meeting_tracker.hpp"

namespace norvexia_recorder_lib::detection {

using recorder_core::capture::MeetingSignalKind;

const char* signal_kind_name(MeetingSignalKind kind) {
    switch (kind) {
    case MeetingSignalKind::TitleAndMic:
        return "TitleAndMic";
    case MeetingSignalKind::MicOnly:
        return "MicOnly";
    case MeetingSignalKind::TitleOnly:
        return "TitleOnly";
    }
    return "?";
}

MeetingStep MeetingTracker::observe(const std::optional<recorder_core::capture::MeetingSignal>& signal,
                                    recorder_core::Clock::Instant now) {
    if (!signal) {
        if (!meeting_) return MeetingStep::None;
        if (!meeting_->absent_since) {
            meeting_->absent_since = now;
            return MeetingStep::None;
        }
        // A clock that went back keeps the meeting going.
        if (*meeting_->absent_since > now || now - *meeting_->absent_since < MEETING_END_AFTER) return MeetingStep::None;
        meeting_.reset();
        return MeetingStep::End;
    }
    const bool qualifying = signal->kind != MeetingSignalKind::TitleOnly;
    if (!meeting_) {
        meeting_ = Active{std::nullopt, false, static_cast<std::uint8_t>(qualifying ? 1 : 0)};
        return qualifying ? MeetingStep::Handle : MeetingStep::None;
    }
    meeting_->absent_since.reset();
    if (!qualifying || meeting_->handled) return MeetingStep::None;
    if (meeting_->attempts < UINT8_MAX) ++meeting_->attempts;
    return MeetingStep::Handle;
}

void MeetingTracker::handled(Handling handling) {
    if (!meeting_) return;
    meeting_->handled = handling == Handling::Done || meeting_->attempts >= AUTO_START_ATTEMPTS;
}

}  // namespace norvexia_recorder_lib::detection
