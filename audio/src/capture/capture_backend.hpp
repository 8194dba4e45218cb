#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "mixer/mixer.hpp"

namespace recorder_audio::capture {

// What a started capture gives the audio session.
struct CaptureStarted {
    std::string microphone_name;
    // How the system sound is captured, e.g. "WASAPI endpoint loopback".
    std::string capture_mode;
    // None when there is no system sound.
    std::optional<std::string> system_output_name;
    // A user text about a partial start (e.g. no system sound).
    std::optional<std::string> warning;
    // The capture threads push into it until `stop`.
    std::shared_ptr<mixer::Mixer> mixer;
};

// The platform capture of the microphone and the system sound, as the audio session drives it.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;
    // Starts the microphone and, when possible, the system sound, each pushing into a new Mixer. Fails with
    // a user text.
    virtual std::expected<CaptureStarted, std::string> start() = 0;
    // Stops what `start` started; nothing pushes into its Mixer afterwards. Does nothing when nothing runs.
    virtual void stop() = 0;
    // A user text describing a current capture problem.
    virtual std::optional<std::string> problem() const = 0;
    // What ended the running capture's microphone for good (its device or the sound server went away):
    // nothing more reaches the Mixer, so the segment must be closed and the next one started.
    virtual std::optional<std::string> lost() const { return std::nullopt; }
};

}  // namespace recorder_audio::capture
