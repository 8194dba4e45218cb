#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mixer/mixer.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/fake_clock.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;
using audio_test::SampleType;

struct DriftCase {
    double microphone_error;
    double system_error;
};

void PrintTo(const DriftCase& c, std::ostream* os) {
    *os << "microphone clock " << c.microphone_error * 100 << " %, system clock " << c.system_error * 100 << " %";
}

class DriftHour : public ::testing::TestWithParam<DriftCase> {};

// Devices whose clocks run 0.5 % off for an hour of simulated time, driven in 5 ms steps as the writer
// ticks: the steered resampling keeps both queues short, nothing is dropped, and each source's 48 kHz
// stream stays in step with the wall clock.
TEST_P(DriftHour, QueuesStayBoundedAndInStepWithTheWallClock) {
    const auto c = GetParam();
    auto clock = std::make_shared<testsupport::FakeClock>();
    audio_test::BackendConfig config;
    config.threaded = false;
    config.microphone = {44100, SampleType::I16, 1, 1000.0, 0.5, c.microphone_error};
    config.system = audio_test::SourceSpec{48000, SampleType::F32, 2, 440.0, 0.5, c.system_error};
    audio_test::TestCaptureBackend backend(config, clock);
    auto started = backend.start();
    ASSERT_TRUE(started);
    auto& mixer = *started->mixer;
    const auto t0 = clock->now();
    std::vector<float> frame(mixer::FRAME_FLOATS);
    std::uint64_t frames = 0;
    std::size_t max_mic_queue = 0;
    std::size_t max_system_queue = 0;
    std::uint64_t zero_filled_after_start[2] = {0, 0};
    constexpr auto hour = std::chrono::hours(1);
    for (auto t = 5ms; t <= hour; t += 5ms) {
        clock->advance(5ms);
        backend.pump(clock->now());
        while (frames < static_cast<std::uint64_t>(t / 20ms)) {
            mixer::next_frame(mixer, frame);
            ++frames;
        }
        if (t == 10s) {
            zero_filled_after_start[0] = mixer.microphone_counts().zero_filled;
            zero_filled_after_start[1] = mixer.system_counts().zero_filled;
        }
        if (t > 10s) {
            max_mic_queue = std::max(max_mic_queue, mixer.microphone_queued());
            max_system_queue = std::max(max_system_queue, mixer.system_queued());
        }
    }
    const double wall_samples = std::chrono::duration<double>(clock->now() - t0).count() * 48000.0;
    const auto mic = mixer.microphone_counts();
    const auto sys = mixer.system_counts();
    RecordProperty("max_mic_queue", static_cast<int>(max_mic_queue));
    RecordProperty("max_system_queue", static_cast<int>(max_system_queue));
    std::cout << fmt::format("mic: {} samples, {} zero-filled ({} in the first 10 s), {} dropped, queue max {}, ratio {:.6f}\n",
                             mic.samples, mic.zero_filled, zero_filled_after_start[0], mic.dropped, max_mic_queue,
                             mixer.microphone_target_ratio());
    std::cout << fmt::format("system: {} samples, {} zero-filled ({} in the first 10 s), {} dropped, queue max {}, ratio {:.6f}\n",
                             sys.samples, sys.zero_filled, zero_filled_after_start[1], sys.dropped, max_system_queue,
                             mixer.system_target_ratio());

    EXPECT_EQ(frames, 180000u);
    EXPECT_EQ(mic.dropped, 0u);
    EXPECT_EQ(sys.dropped, 0u);
    // Silence is padded in while the stream starts and, in the whole hour, less than two frames' worth.
    EXPECT_LE(mic.zero_filled, 2 * mixer::FRAME_SAMPLES);
    EXPECT_LE(sys.zero_filled, 2 * mixer::FRAME_SAMPLES);
    // Queues stay within a few tens of milliseconds.
    EXPECT_LE(max_mic_queue, 3 * mixer::FRAME_SAMPLES);
    EXPECT_LE(max_system_queue, 3 * mixer::FRAME_SAMPLES);
    // Each source's 48 kHz stream matches the wall clock within two frames (40 ms): the queue keeps one to
    // spare, and the silence padded in counts for the samples it replaced.
    EXPECT_NEAR(static_cast<double>(mic.samples), wall_samples, 1920.0);
    EXPECT_NEAR(static_cast<double>(sys.samples), wall_samples, 1920.0);
    // The steering found the devices' true rates.
    EXPECT_NEAR(mixer.microphone_target_ratio(), 48000.0 / (44100.0 * (1.0 + c.microphone_error)), 2e-4);
    EXPECT_NEAR(mixer.system_target_ratio(), 1.0 / (1.0 + c.system_error), 2e-4);
}

INSTANTIATE_TEST_SUITE_P(HalfPerCent, DriftHour,
                         ::testing::Values(DriftCase{0.005, -0.005}, DriftCase{-0.005, 0.005}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) {
                             return info.param.microphone_error > 0 ? std::string("microphone_fast_system_slow")
                                                                    : std::string("microphone_slow_system_fast");
                         });

}  // namespace
