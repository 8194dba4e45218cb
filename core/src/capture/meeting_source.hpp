#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recorder_core::capture {

enum class MeetingSignalKind : std::uint8_t {
    TitleAndMic = 0,  // a meeting window title while the microphone is in use
    MicOnly = 1,      // the microphone is in use, no meeting title known
    TitleOnly = 2,    // a meeting window title without microphone use
};

// One observation of a meeting.
struct MeetingSignal {
    std::optional<std::string> title;
    MeetingSignalKind kind = MeetingSignalKind::TitleAndMic;

    bool operator==(const MeetingSignal&) const = default;
};

// A source of meeting signals, polled by meeting detection.
class MeetingSource {
public:
    virtual ~MeetingSource() = default;
    virtual std::optional<MeetingSignal> poll() = 0;
};

}  // namespace recorder_core::capture
