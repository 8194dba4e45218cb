#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "capture/segment_writer.hpp"
#include "mixer/capture_callbacks.hpp"
#include "mixer/mixer.hpp"
#include "oggopus/stream_serial.hpp"
#include "support/allocation_counter.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;

template <typename T> std::vector<T> tone(std::size_t frames, std::size_t channels, double scale, double offset) {
    std::vector<T> out(frames * channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i / channels) / 44100.0);
        out[i] = static_cast<T>(x * scale + offset);
    }
    return out;
}

// The capture callbacks and the writer's frames run on threads that must keep pace with the devices: they
// allocate nothing and look up no logger (either may wait on a lock that another thread of the program
// holds), from the very first buffer on, whatever the buffers' size and sample type.
TEST(AudioThreads, AllocateNothing) {
    testsupport::TempDir dir;
    auto clock = std::make_shared<testsupport::FakeClock>();
    auto mixer = std::make_shared<mixer::Mixer>(*mixer::new_drift_resampler(44100, *clock),
                                                std::optional<mixer::MixerInput>(*mixer::new_drift_resampler(48000, *clock)),
                                                clock);
    auto encoder = opus::OpusEncoder::create();
    ASSERT_TRUE(encoder);
    const auto skip = encoder->pre_skip();
    auto file = oggopus::create_ogg_segment(dir / "seg-000.ogg", oggopus::new_stream_serial(*clock), std::move(*encoder),
                                            skip);
    ASSERT_TRUE(file);
    capture::SegmentWriter writer{std::move(*file),
                                  std::vector<float>(mixer::FRAME_FLOATS),
                                  clock->now(),
                                  mixer,
                                  0,
                                  std::make_shared<std::atomic<bool>>(false),
                                  std::make_shared<capture::FailureSlot>(),
                                  clock};
    // 10 ms device buffers of every sample type, and a burst of 2.5 s of system sound at once, which a
    // device may deliver after a stall and which also makes the measured rate implausible.
    const auto mic_f32 = tone<float>(441, 1, 1.0, 0.0);
    const auto mic_i16 = tone<std::int16_t>(441, 2, 32767.0, 0.0);
    const auto mic_i32 = tone<std::int32_t>(441, 1, 2147483647.0, 0.0);
    const auto mic_u16 = tone<std::uint16_t>(441, 1, 32767.0, 32768.0);
    const auto system_f32 = tone<float>(480, 2, 1.0, 0.0);
    const auto system_u16 = tone<std::uint16_t>(480, 2, 32767.0, 32768.0);
    const auto burst = tone<std::int16_t>(120000, 2, 32767.0, 0.0);

    audio_test::AllocationCounter counter;
    for (int step = 0; step < 400; ++step) {
        clock->advance(10ms);
        switch (step % 4) {
            case 0: mixer::on_microphone_f32(*mixer, mic_f32, 1); break;
            case 1: mixer::on_microphone_i16(*mixer, mic_i16, 2); break;
            case 2: mixer::on_microphone_i32(*mixer, mic_i32, 1); break;
            default: mixer::on_microphone_u16(*mixer, mic_u16, 1); break;
        }
        if (step == 250) {
            mixer::on_system_i16(*mixer, burst, 2);
        } else if (step % 2 == 0) {
            mixer::on_system_f32(*mixer, system_f32, 2);
        } else {
            mixer::on_system_u16(*mixer, system_u16, 2);
        }
        ASSERT_TRUE(capture::write_due_frames(writer, clock->now()));
    }
    const auto allocations = counter.count();
    EXPECT_EQ(allocations, 0u);
    // The work was real: both sources were converted, the burst overflowed the queue, frames were written.
    EXPECT_GT(mixer->microphone_counts().samples, 0u);
    EXPECT_GT(mixer->system_counts().dropped, 0u);
    EXPECT_EQ(writer.frames_taken, 200u);
}

}  // namespace
