#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture_backend.hpp"
#include "clock/clock.hpp"

namespace audio_test {

enum class SampleType { F32, I16, I32, U16 };

const char* sample_type_name(SampleType type);

// One simulated device: a sine tone at `frequency`, delivered at `rate` × (1 + `clock_error`) samples per
// second of the test clock, in buffers of `buffer` of device time.
struct SourceSpec {
    std::uint32_t rate = 48000;
    SampleType type = SampleType::F32;
    std::size_t channels = 1;
    double frequency = 1000.0;
    double amplitude = 0.5;
    double clock_error = 0.0;
    // A device that runs but delivers nothing.
    bool mute = false;
    // The device starts recording this long after the capture started: its first buffer comes one buffer
    // later.
    std::chrono::milliseconds starts_after{0};
    // The first buffer is held up this long on its way, arriving together with those due meanwhile.
    std::chrono::milliseconds first_buffer_late{0};
    // Delivery stops at `stall_at` after the start for `stall_for`, then everything held back arrives at
    // once: a stream thread kept off the processor.
    std::chrono::milliseconds stall_at{0};
    std::chrono::milliseconds stall_for{0};
    // Delivery stops at `lost_at` after the start for `lost_for`, and what the device recorded meanwhile never
    // arrives: a source that was suspended, or whose samples an overrun threw away.
    std::chrono::milliseconds lost_at{0};
    std::chrono::milliseconds lost_for{0};
};

struct BackendConfig {
    SourceSpec microphone;
    std::optional<SourceSpec> system;
    std::chrono::milliseconds buffer{10};
    std::optional<std::string> warning;
    std::optional<std::string> start_error;
    // Pushes from a thread of its own; otherwise the test calls `pump`.
    bool threaded = true;
};

// A capture backend for tests: pushes generated tones through the real capture callbacks at a chosen
// device rate, sample type and clock error, so that the whole audio session runs without a sound card.
class TestCaptureBackend final : public recorder_audio::capture::CaptureBackend {
public:
    TestCaptureBackend(BackendConfig config, std::shared_ptr<const recorder_core::Clock> clock);
    ~TestCaptureBackend() override;

    std::expected<recorder_audio::capture::CaptureStarted, std::string> start() override;
    void stop() override;
    std::optional<std::string> problem() const override;
    std::optional<std::string> lost() const override;

    // Pushes every whole device buffer due by `now`.
    void pump(recorder_core::Clock::Instant now);

    void set_problem(std::optional<std::string> text);
    void set_lost(std::optional<std::string> text);
    void set_start_error(std::optional<std::string> text);
    void set_warning(std::optional<std::string> text);
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    bool running() const { return running_; }
    std::shared_ptr<recorder_audio::mixer::Mixer> mixer() const { return mixer_; }

private:
    struct Source {
        SourceSpec spec;
        std::uint64_t delivered = 0;  // device frames pushed
    };

    void push(Source& source, bool microphone, std::size_t frames);

    BackendConfig config_;
    std::shared_ptr<const recorder_core::Clock> clock_;
    std::shared_ptr<recorder_audio::mixer::Mixer> mixer_;
    Source microphone_;
    std::optional<Source> system_;
    recorder_core::Clock::Instant started_{};
    std::thread thread_;
    std::atomic<bool> stop_flag_{false};
    mutable std::mutex problem_lock_;
    std::optional<std::string> problem_;
    std::optional<std::string> lost_;
    int starts_ = 0;
    int stops_ = 0;
    bool running_ = false;
};

}  // namespace audio_test
