#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "mixer/mixer.hpp"
#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::wasapi {

// The loopback stream of the system sound and the silent output on the same device.
struct SystemStreamPair {
    std::unique_ptr<AudioStream> loopback;
    // None when it could not be built or started.
    std::unique_ptr<AudioStream> silent_output;
};

// The system-sound streams of a run, shared with the output follow-up, which replaces or empties them.
class SystemAudioStreams {
public:
    explicit SystemAudioStreams(std::optional<SystemStreamPair> pair) : pair_(std::move(pair)) {}
    // Drops the pair it holds (the loopback stream first, then the silent output) and keeps `next`.
    void replace(std::optional<SystemStreamPair> next);
    bool holds_pair() const;

private:
    mutable std::mutex lock_;
    std::optional<SystemStreamPair> pair_;
};

// Builds and starts the loopback stream on an output device and, beside it, the silent output; a silent
// output that fails is only logged. Fails with the layer's error when the loopback stream cannot run.
std::expected<SystemStreamPair, AudioError> open_system_audio(AudioDevice& device, const StreamConfig& config,
                                                              std::shared_ptr<recorder_audio::mixer::Mixer> mixer,
                                                              std::shared_ptr<std::atomic<bool>> output_changed);

}  // namespace recorder_capture_windows::wasapi
