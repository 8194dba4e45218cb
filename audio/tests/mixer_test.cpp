#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "drift/cubic_converter.hpp"
#include "mixer/capture_callbacks.hpp"
#include "mixer/mixer.hpp"
#include "testsupport/fake_clock.hpp"

namespace {

using namespace recorder_audio::mixer;
using namespace std::chrono_literals;

struct MixerFixture {
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<Mixer> mixer;

    explicit MixerFixture(bool with_system = true, std::uint32_t rate = 48000) {
        auto mic = new_drift_resampler(rate, *clock);
        std::optional<MixerInput> sys;
        if (with_system) sys.emplace(std::move(*new_drift_resampler(rate, *clock)));
        mixer = std::make_shared<Mixer>(std::move(*mic), std::move(sys), clock);
    }

    std::vector<float> frame() {
        std::vector<float> f(FRAME_FLOATS);
        next_frame(*mixer, f);
        return f;
    }
};

TEST(CaptureCallbacks, SampleConversions) {
    EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{49152}), 0.5f);
    EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
    EXPECT_EQ(sample_to_float(std::int32_t{std::numeric_limits<std::int32_t>::min()}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int32_t{1 << 30}), 0.5f);
    EXPECT_EQ(sample_to_float(0.25f), 0.25f);
}

TEST(CaptureCallbacks, SilenceForEverySampleType) {
    std::vector<float> f(4, 1.0f);
    std::vector<std::int16_t> i16(4, 7);
    std::vector<std::int32_t> i32(4, 7);
    std::vector<std::uint16_t> u16(4, 7);
    fill_silence_f32(f);
    fill_silence_i16(i16);
    fill_silence_i32(i32);
    fill_silence_u16(u16);
    EXPECT_EQ(f, std::vector<float>(4, 0.0f));
    EXPECT_EQ(i16, std::vector<std::int16_t>(4, 0));
    EXPECT_EQ(i32, std::vector<std::int32_t>(4, 0));
    EXPECT_EQ(u16, std::vector<std::uint16_t>(4, 0x8000));
}

// The resampler at 48 kHz with ratio 1 passes samples through once a chunk is full, so a whole chunk of a
// repeated stereo buffer shows how each source reduced it to one channel.
TEST(Mixer, MicrophoneTakesTheFirstChannelSystemTheMean) {
    MixerFixture fx;
    std::vector<float> buffer;
    for (int i = 0; i < 240; ++i) buffer.insert(buffer.end(), {0.5f, -1.0f, 0.25f, 1.0f});
    on_microphone_f32(*fx.mixer, buffer, 2);
    on_system_f32(*fx.mixer, buffer, 2);
    const auto f = fx.frame();
    // Past the converter's delay the two values alternate, whatever the phase.
    for (std::size_t i = recorder_audio::drift::CubicConverter::DELAY; i < 470; ++i) {
        const auto [l0, l1] = std::minmax(f[2 * i], f[2 * i + 2]);
        const auto [r0, r1] = std::minmax(f[2 * i + 1], f[2 * i + 3]);
        ASSERT_EQ(l0, 0.25f) << i;
        ASSERT_EQ(l1, 0.5f) << i;
        ASSERT_EQ(r0, -0.25f) << i;
        ASSERT_EQ(r1, 0.625f) << i;
    }
}

TEST(Mixer, IntegerCallbacksConvertBeforeThePush) {
    MixerFixture fx;
    on_microphone_u16(*fx.mixer, std::vector<std::uint16_t>(480, 49152), 1);
    on_system_i16(*fx.mixer, std::vector<std::int16_t>(480, -16384), 1);
    const auto f = fx.frame();
    EXPECT_FLOAT_EQ(f[2 * 200], 0.5f);
    EXPECT_FLOAT_EQ(f[2 * 200 + 1], -0.5f);
}

TEST(Mixer, QueueKeepsTheNewestTwoSeconds) {
    MixerFixture fx;
    // A ramp of 97440 samples, no writer: each value tells which input sample it was, the converter's delay
    // earlier.
    constexpr float step = 1.0f / 131072.0f;
    for (int i = 0; i < 203; ++i) {
        std::vector<float> chunk(480);
        for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<float>(i * 480 + k) * step;
        on_microphone_f32(*fx.mixer, chunk, 1);
    }
    const auto counts = fx.mixer->microphone_counts();
    EXPECT_EQ(fx.mixer->microphone_queued(), QUEUE_LIMIT);
    EXPECT_EQ(counts.dropped, counts.samples - QUEUE_LIMIT);
    EXPECT_GT(counts.dropped, 0u);
    // The oldest surplus went: the first sample left is the one after the dropped ones.
    const auto f = fx.frame();
    constexpr auto delay = recorder_audio::drift::CubicConverter::DELAY;
    EXPECT_EQ(f[0] / step, static_cast<float>(counts.dropped - delay));
    EXPECT_EQ(f[2 * (FRAME_SAMPLES - 1)] / step, static_cast<float>(counts.dropped + FRAME_SAMPLES - 1 - delay));
}

TEST(Mixer, ShortSourcesArePaddedAndCounted) {
    MixerFixture fx;
    on_microphone_f32(*fx.mixer, std::vector<float>(480, 0.1f), 1);
    const auto queued = fx.mixer->microphone_queued();
    const auto f = fx.frame();
    EXPECT_EQ(fx.mixer->microphone_counts().zero_filled, FRAME_SAMPLES - queued);
    EXPECT_EQ(f[2 * (FRAME_SAMPLES - 1)], 0.0f);
    fx.frame();
    EXPECT_EQ(fx.mixer->microphone_counts().zero_filled, 2 * FRAME_SAMPLES - queued);
    EXPECT_EQ(fx.mixer->system_counts().zero_filled, 2 * FRAME_SAMPLES);
}

TEST(Mixer, WithoutSystemInputTheRightChannelIsSilentAndUncounted) {
    MixerFixture fx(false);
    on_microphone_f32(*fx.mixer, std::vector<float>(960, 0.5f), 1);
    on_system_f32(*fx.mixer, std::vector<float>(960, 0.5f), 1);
    const auto f = fx.frame();
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) ASSERT_EQ(f[2 * i + 1], 0.0f);
    EXPECT_EQ(fx.mixer->system_counts().zero_filled, 0u);
    EXPECT_EQ(fx.mixer->system_target_ratio(), 1.0);
    EXPECT_EQ(fx.mixer->levels().system_db, SILENCE_DB);
}

TEST(Mixer, LevelsPublishAndDecayByFifteenPercentPerFrame) {
    MixerFixture fx;
    EXPECT_FALSE(fx.mixer->levels().published);
    on_microphone_f32(*fx.mixer, std::vector<float>(960, 0.5f), 1);
    fx.frame();
    auto levels = fx.mixer->levels();
    ASSERT_TRUE(levels.published);
    EXPECT_EQ(*levels.published, fx.clock->now());
    EXPECT_NEAR(levels.mic_db, 20.0 * std::log10(0.5), 1e-4);
    EXPECT_EQ(levels.system_db, SILENCE_DB);
    // Silence after the loud frame: the held peak falls by 0.85 a frame.
    fx.frame();
    fx.frame();
    EXPECT_NEAR(fx.mixer->levels().mic_db, 20.0 * std::log10(0.5 * 0.85 * 0.85), 1e-3);
    fx.mixer->clear_levels();
    EXPECT_FALSE(fx.mixer->levels().published);
}

TEST(Mixer, NanSamplesNeverBecomeThePeak) {
    MixerFixture fx;
    std::vector<float> buffer(1440, 0.25f);
    for (std::size_t i = 0; i < buffer.size(); i += 3) buffer[i] = std::numeric_limits<float>::quiet_NaN();
    on_microphone_f32(*fx.mixer, buffer, 1);
    fx.frame();
    EXPECT_NEAR(fx.mixer->levels().mic_db, 20.0 * std::log10(0.25), 1e-3);
}

TEST(Mixer, ReplacingTheSystemConverterKeepsQueueAndCounters) {
    MixerFixture fx;
    on_system_f32(*fx.mixer, std::vector<float>(960, 0.5f), 1);
    const auto before = fx.mixer->system_counts();
    const auto queued = fx.mixer->system_queued();
    fx.clock->advance(3s);
    fx.mixer->replace_system_resampler(*recorder_audio::drift::DriftResampler::create(44100));
    EXPECT_EQ(fx.mixer->system_counts().samples, before.samples);
    EXPECT_EQ(fx.mixer->system_queued(), queued);
    EXPECT_NEAR(fx.mixer->system_target_ratio(), 48000.0 / 44100.0, 1e-12);
}

// The new device is measured from its first buffer after the replacement, which its stream may take a
// while to deliver: here 0.8 s. Timed from the mixer's start it would look far too slow to be believed,
// and timed from the replacement 0.8 s short, pitched up to the clamp.
TEST(Mixer, AReplacedConverterMeasuresFromItsFirstBuffer) {
    for (const double clock_error : {0.0, 0.01}) {
        MixerFixture fx;
        fx.clock->advance(3s);
        fx.mixer->replace_system_resampler(*recorder_audio::drift::DriftResampler::create(44100));
        fx.clock->advance(800ms);
        const auto per_push = static_cast<std::size_t>(4410 * (1.0 + clock_error));
        for (int i = 0; i < 20; ++i) {
            fx.clock->advance(100ms);
            on_system_f32(*fx.mixer, std::vector<float>(per_push, 0.5f), 1);
        }
        EXPECT_NEAR(fx.mixer->system_target_ratio(), 48000.0 / (44100.0 * (1.0 + clock_error)), 1e-3) << clock_error;
    }
}

}  // namespace
