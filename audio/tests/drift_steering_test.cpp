#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mixer/mixer.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/fake_clock.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;
using audio_test::SampleType;
using audio_test::SourceSpec;

// A capture run driven by a fake clock in the writer's 5 ms ticks: the test backend pushes whatever is due,
// then the frames due since the start are taken, as the segment writer takes them.
class SteeredRun {
public:
    SteeredRun(SourceSpec microphone, SourceSpec system, std::chrono::milliseconds buffer) {
        audio_test::BackendConfig config;
        config.microphone = microphone;
        config.system = system;
        config.buffer = buffer;
        config.threaded = false;
        backend_ = std::make_unique<audio_test::TestCaptureBackend>(std::move(config), clock_);
        auto started = backend_->start();
        EXPECT_TRUE(started);
        mixer_ = started->mixer;
    }

    // Runs until `until` after the start, calling `each_tick` with the time since the start after every tick.
    void run(std::chrono::milliseconds until, const std::function<void(std::chrono::milliseconds)>& each_tick) {
        for (; elapsed_ < until; elapsed_ += 5ms) {
            clock_->advance(5ms);
            backend_->pump(clock_->now());
            while (frames_ < static_cast<std::uint64_t>((elapsed_ + 5ms) / 20ms)) {
                mixer::next_frame(*mixer_, frame_);
                ++frames_;
            }
            each_tick(elapsed_ + 5ms);
        }
    }

    mixer::Mixer& mixer() { return *mixer_; }

private:
    std::shared_ptr<testsupport::FakeClock> clock_ = std::make_shared<testsupport::FakeClock>();
    std::unique_ptr<audio_test::TestCaptureBackend> backend_;
    std::shared_ptr<mixer::Mixer> mixer_;
    std::vector<float> frame_ = std::vector<float>(mixer::FRAME_FLOATS);
    std::chrono::milliseconds elapsed_{0};
    std::uint64_t frames_ = 0;
};

// Streams on exact clocks whose first buffers come late, as when a recording starts while the sound server
// is still setting the streams up: the rate is measured from the first buffer, so the ratio stays at the
// nominal one (a measurement from the start would find the source 0.8 s short and pitch it up to the clamp).
// A first buffer that was itself held up on its way is found out by the buffers right after it.
TEST(DriftSteering, AStreamThatStartsLateKeepsTheNominalRatio) {
    struct Case {
        SourceSpec microphone;
        SourceSpec system;
        std::chrono::milliseconds buffer;
    };
    const Case cases[] = {
        {{.rate = 48000, .starts_after = 800ms}, {.rate = 48000, .channels = 2, .starts_after = 300ms}, 10ms},
        {{.rate = 44100, .type = SampleType::I16, .starts_after = 800ms},
         {.rate = 48000, .channels = 2, .starts_after = 800ms},
         20ms},
        {{.rate = 16000, .starts_after = 1200ms}, {.rate = 44100, .channels = 2}, 10ms},
        {{.rate = 48000, .starts_after = 800ms, .first_buffer_late = 15ms},
         {.rate = 44100, .channels = 2, .first_buffer_late = 30ms},
         10ms},
    };
    for (const auto& c : cases) {
        SteeredRun run(c.microphone, c.system, c.buffer);
        auto& m = run.mixer();
        const double mic_nominal = 48000.0 / c.microphone.rate;
        const double system_nominal = 48000.0 / c.system.rate;
        double mic_worst = 0.0;
        double system_worst = 0.0;
        mixer::InputCounts mic_started, system_started;
        run.run(20s, [&](std::chrono::milliseconds t) {
            mic_worst = std::max(mic_worst, std::abs(m.microphone_target_ratio() / mic_nominal - 1.0));
            system_worst = std::max(system_worst, std::abs(m.system_target_ratio() / system_nominal - 1.0));
            if (t == 2s) {
                mic_started = m.microphone_counts();
                system_started = m.system_counts();
            }
        });
        EXPECT_LE(mic_worst, 1e-3) << c.microphone.rate;
        EXPECT_LE(system_worst, 1e-3) << c.system.rate;
        // Once both streams run, neither is padded nor overflows.
        EXPECT_EQ(m.microphone_counts().zero_filled, mic_started.zero_filled) << c.microphone.rate;
        EXPECT_EQ(m.system_counts().zero_filled, system_started.zero_filled) << c.system.rate;
        EXPECT_EQ(m.microphone_counts().dropped, 0u);
        EXPECT_EQ(m.system_counts().dropped, 0u);
    }
}

}  // namespace
