#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_backend.hpp"
#include "clock/clock.hpp"
#include "wasapi/audio_host.hpp"
#include "wasapi/output_follow.hpp"
#include "wasapi/problem_slot.hpp"
#include "wasapi/system_audio_streams.hpp"

namespace recorder_capture_windows::wasapi {

// Starts a thread running `body`, or fails with the system's text.
using ThreadStarter = std::function<std::expected<std::thread, std::string>(std::function<void()> body)>;
ThreadStarter system_thread_starter();

// The capture of the default microphone and the system sound (loopback of the default output device, kept
// flowing by a silent output stream) for the audio session, one run per segment. Each run has its own
// Mixer, streams and output follow-up thread; `stop` ends all of them.
class WasapiCapture final : public recorder_audio::capture::CaptureBackend {
public:
    explicit WasapiCapture(std::shared_ptr<AudioHost> host,
                           std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock(),
                           ThreadStarter start_thread = system_thread_starter());
    ~WasapiCapture() override;
    WasapiCapture(const WasapiCapture&) = delete;
    WasapiCapture& operator=(const WasapiCapture&) = delete;

    std::expected<recorder_audio::capture::CaptureStarted, std::string> start() override;
    void stop() override;
    std::optional<std::string> problem() const override;
    std::optional<std::string> lost() const override;

private:
    struct RunningCapture {
        std::unique_ptr<AudioStream> microphone_stream;
        std::shared_ptr<SystemAudioStreams> system_streams;
        std::shared_ptr<FollowStop> follow_stop;
        std::thread follow_thread;
        std::shared_ptr<ProblemSlot> microphone_lost;
    };

    std::expected<recorder_audio::capture::CaptureStarted, std::string> start_run();

    std::shared_ptr<AudioHost> host_;
    std::shared_ptr<const recorder_core::Clock> clock_;
    ThreadStarter start_thread_;
    std::optional<RunningCapture> running_;
    std::shared_ptr<ProblemSlot> problem_slot_ = std::make_shared<ProblemSlot>();
};

// The device's display name, "neznámé zařízení" when it cannot be read.
std::string device_name(const AudioDevice& device);

// The user text for a microphone that cannot be opened: the privacy settings text when access was denied.
std::string microphone_error_text(const AudioError& error);

}  // namespace recorder_capture_windows::wasapi
