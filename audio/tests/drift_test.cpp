#include <chrono>
#include <limits>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "drift/cubic_converter.hpp"
#include "drift/drift_resampler.hpp"
#include "drift/rate_converter.hpp"
#include "mixer/capture_callbacks.hpp"
#include "mixer/mixer.hpp"
#include "support/ogg_file.hpp"
#include "support/tone_analysis.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using recorder_audio::drift::CubicConverter;
using recorder_audio::drift::drift_target_ratio;
using recorder_audio::drift::DriftResampler;
using namespace std::chrono_literals;

std::vector<float> tone(double frequency, double rate, std::size_t count, std::size_t offset = 0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(offset + i) / rate));
    }
    return out;
}

// Collects what a drift step delivers.
auto into(std::vector<float>& out) {
    return [&out](std::span<const float> samples) { out.insert(out.end(), samples.begin(), samples.end()); };
}

TEST(DriftControl, TargetRatioFollowsMeasuredRateAndOffset) {
    struct Case {
        double measured;
        double nominal;
        double offset;
        double expected;
    };
    const Case cases[] = {
        {48000, 48000, 0, 1.0},
        {44100, 44100, 0, 48000.0 / 44100.0},
        // A device 0.5 % fast is slowed down by as much.
        {48240, 48000, 0, 48000.0 / 48240.0},
        // One second of lag asks for 5 % more, which the clamp holds at 2 %.
        {48000, 48000, 48000, 1.02},
        {48000, 48000, -48000, 1.0 / 1.02},
        // Small lags are worked off proportionally.
        {48000, 48000, 4800, 1.005},
        {44100, 44100, 4800, 48000.0 / 44100.0 * 1.005},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(drift_target_ratio(c.measured, c.nominal, c.offset), c.expected, 1e-9)
            << c.measured << " " << c.nominal << " " << c.offset;
    }
}

TEST(DriftResampler, SteeringBeginsOnePointFiveSecondsAfterTheFirstBuffer) {
    auto r = DriftResampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    // The first buffer, 200 ms after the input was made, starts the measurement.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 480), 200ms, into(out)));
    // A device 1 % fast: a plausible rate, but 1.49 s after the first buffer is too early to steer.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 72235, 480), 1690ms, into(out)));
    EXPECT_EQ(r->target_ratio(), 1.0);
    EXPECT_FALSE(r->baseline_offset());
    // At 1.5 s the baseline is taken and the fast device is slowed down.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 72720 - 72235, 72715), 1700ms, into(out)));
    EXPECT_TRUE(r->baseline_offset());
    EXPECT_NEAR(r->target_ratio(), 48000.0 / 48480.0, 1e-9);
}

TEST(DriftResampler, NominalRateKeepsTheTargetNominal) {
    auto r = DriftResampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    std::size_t fed = 0;
    for (int ms = 10; ms <= 4000; ms += 10) {
        const std::size_t due = static_cast<std::size_t>(ms) * 48;
        ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, due - fed, fed), std::chrono::milliseconds(ms), into(out)));
        fed = due;
    }
    ASSERT_TRUE(r->baseline_offset());
    EXPECT_NEAR(r->target_ratio(), 1.0, 1e-4);
}

TEST(DriftResampler, ImplausibleRateIsLoggedAndSkipped) {
    testsupport::LogCapture logs;
    auto r = DriftResampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    // Three times the nominal rate over the 2 s after the first buffer.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 480), 10ms, into(out)));
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 288000), 2010ms, into(out)));
    EXPECT_EQ(r->target_ratio(), 1.0);
    EXPECT_FALSE(r->baseline_offset());
    EXPECT_EQ(logs.messages("recorder_audio::drift", spdlog::level::debug),
              std::vector<std::string>{
                  "nevěrohodná vzorkovací frekvence 144000 Hz (nominálně 48000 Hz) — korekci driftu přeskakuji"});
}

TEST(DriftResampler, ConvertsWholeChunksToFortyEightKilohertz) {
    auto r = DriftResampler::create(44100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->chunk(), 441u);
    std::vector<float> out;
    // Half a chunk produces nothing yet; it waits in staging.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 44100, 220), 5ms, into(out)));
    EXPECT_TRUE(out.empty());
    std::size_t fed = 220;
    for (int ms = 10; ms <= 1000; ms += 10) {
        const std::size_t due = static_cast<std::size_t>(ms) * 441 / 10;
        ASSERT_TRUE(r->resample_with_drift(tone(1000, 44100, due - fed, fed), std::chrono::milliseconds(ms), into(out)));
        fed = due;
    }
    EXPECT_EQ(r->input_total(), 44100u);
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0, 48.0);
    EXPECT_EQ(r->output_total(), out.size());
    // The tone keeps its pitch at the new rate.
    const std::span<const float> steady(out.data() + 4800, 38400);
    EXPECT_NEAR(audio_test::tone_amplitude(steady, 1000.0), 0.5, 0.02);
    EXPECT_LT(audio_test::tone_amplitude(steady, 1100.0), 0.02);
}

TEST(DriftResampler, ChunkIsTenMillisecondsAndAtLeast64) {
    struct Case {
        std::uint32_t rate;
        std::size_t chunk;
    };
    for (auto c : {Case{48000, 480}, Case{44100, 441}, Case{16000, 160}, Case{4000, 64}}) {
        auto r = DriftResampler::create(c.rate);
        ASSERT_TRUE(r) << c.rate;
        EXPECT_EQ(r->chunk(), c.chunk) << c.rate;
    }
}

TEST(DriftResampler, ARateTheConverterCannotTakeFailsWithItsText) {
    testsupport::FakeClock clock;
    // A rate of 0 counts as 1 Hz: a ratio of 48000, beyond what the converter takes.
    auto input = recorder_audio::mixer::new_drift_resampler(0, clock);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error(), "převzorkování nelze nastavit: poměr 48000 není platný");
}

// Passes samples through unchanged, or fails as told: the converter of the program never fails on the ratios
// the drift control gives it, so its failures are played by this one.
class ScriptedConverter final : public recorder_audio::drift::RateConverter {
public:
    bool refuse_ratio = false;
    bool fail = false;
    std::vector<double> ratios;
    std::size_t max_output(std::size_t input) const override { return input; }
    std::expected<std::size_t, std::string> process(std::span<const float> input, double ratio,
                                                    std::span<float> output) override {
        if (fail) return std::unexpected(std::string("vnitřní chyba"));
        ratios.push_back(ratio);
        std::copy(input.begin(), input.end(), output.begin());
        return input.size();
    }
    std::expected<void, std::string> check_ratio(double ratio) const override {
        if (refuse_ratio) return std::unexpected(fmt::format("poměr {:.4f} nejde nastavit", ratio));
        return {};
    }
};

TEST(DriftResampler, FailuresAreLoggedPerSourceAndThePushGoesOn) {
    auto clock = std::make_shared<testsupport::FakeClock>();
    auto mic_converter = std::make_unique<ScriptedConverter>();
    auto sys_converter = std::make_unique<ScriptedConverter>();
    auto* mic = mic_converter.get();
    auto* sys = sys_converter.get();
    using recorder_audio::mixer::MixerInput;
    recorder_audio::mixer::Mixer mixer(
        MixerInput(DriftResampler::with_converter(48000, std::move(mic_converter)), clock->now()),
        MixerInput(DriftResampler::with_converter(48000, std::move(sys_converter)), clock->now()), clock);

    testsupport::LogCapture logs;
    // A failing conversion loses its chunk; the values behind it wait for the next push.
    mic->fail = true;
    recorder_audio::mixer::on_microphone_f32(mixer, std::vector<float>(700, 0.5f), 1);
    mic->fail = false;
    recorder_audio::mixer::on_microphone_f32(mixer, std::vector<float>(260, 0.5f), 1);
    EXPECT_EQ(mixer.microphone_counts().samples, 480u);

    // A ratio the converter refuses leaves the previous one in force; the push is converted all the same.
    sys->refuse_ratio = true;
    recorder_audio::mixer::on_system_f32(mixer, std::vector<float>(480, 0.5f), 1);
    clock->advance(2s);
    recorder_audio::mixer::on_system_f32(mixer, std::vector<float>(96960, 0.5f), 1);
    EXPECT_EQ(mixer.system_counts().samples, 97440u);
    EXPECT_EQ(sys->ratios.back(), 1.0);
    sys->refuse_ratio = false;
    recorder_audio::mixer::on_system_f32(mixer, std::vector<float>(480, 0.5f), 1);
    EXPECT_EQ(mixer.system_counts().samples, 97920u);
    EXPECT_NE(sys->ratios.back(), 1.0);
    EXPECT_EQ(sys->ratios.back(), mixer.system_target_ratio());

    EXPECT_EQ(logs.messages("recorder_audio::mixer", spdlog::level::warn),
              (std::vector<std::string>{"mikrofon: převzorkování selhalo: převzorkování selhalo: vnitřní chyba",
                                        "zvuk systému: převzorkování selhalo: poměr převzorkování: poměr 0.9901 nejde "
                                        "nastavit"}));
}

// A 44.1 kHz device whose clock runs 0.5 % slow: the steering settles on a ratio 0.5 % above the nominal one,
// and tones come out at their pitch in device time divided by 1.005, without images or aliases above -40 dB.
// Interpolating the device samples alone would leave the image of the 15 kHz tone at about -16 dB.
TEST(DriftResampler, TonesKeepTheirPitchWithoutImages) {
    const double device_rate = 44100.0 / 1.005;
    for (double frequency : {1000.0, 15000.0}) {
        auto r = DriftResampler::create(44100);
        ASSERT_TRUE(r);
        std::vector<float> out;
        std::size_t fed = 0;
        for (int ms = 10; ms <= 4000; ms += 10) {
            const auto due = static_cast<std::size_t>(ms * device_rate / 1000.0);
            ASSERT_TRUE(r->resample_with_drift(tone(frequency, 44100, due - fed, fed), std::chrono::milliseconds(ms),
                                               into(out)));
            fed = due;
        }
        EXPECT_NEAR(r->target_ratio() / r->nominal_ratio(), 1.005, 1e-3) << frequency;
        // The last 1.4 s, long after the steering settled at 1.5 s.
        ASSERT_GT(out.size(), 65536u);
        const std::span<const float> steady(out.data() + out.size() - 65536, 65536);
        const auto spectrum = audio_test::tone_spectrum(steady, 48000.0, 200.0);
        EXPECT_NEAR(spectrum.frequency, frequency / 1.005, frequency * 5e-4) << frequency;
        EXPECT_LT(spectrum.strongest_other_db, -40.0) << frequency;
        // Flat up to 15 kHz: within 1 dB of the tone's half scale.
        EXPECT_NEAR(audio_test::tone_amplitude(steady, spectrum.frequency), 0.5, 0.05) << frequency;
    }
}

// The converter moves to a new ratio across one input chunk, and refuses to go beyond 1.04 times the ratio
// it started with.
TEST(CubicConverter, RatioChangesAreRampedOverOneChunkAndBounded) {
    auto converter = CubicConverter::create(1.0, 480);
    ASSERT_TRUE(converter);
    std::vector<float> out((*converter)->max_output(480));
    const auto input = tone(1000, 48000, 480);
    // Steady at 1, a ramp up to 1.04, steady there, a ramp down to 1 / 1.04, steady there. Across a ramp the
    // step between outputs moves evenly from the old ratio's to the new one's, so that the chunk yields the
    // harmonic mean of the two ratios' outputs.
    double previous = 1.0;
    for (const double ratio : {1.0, 1.04, 1.04, 1.0 / 1.04, 1.0 / 1.04}) {
        auto produced = (*converter)->process(input, ratio, out);
        ASSERT_TRUE(produced) << produced.error();
        EXPECT_NEAR(static_cast<double>(*produced), 480.0 * 2.0 / (1.0 / previous + 1.0 / ratio), 1.0) << ratio;
        previous = ratio;
    }
    auto refused = (*converter)->process(input, 1.05, out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "poměr 1.05 je mimo rozsah 0.961538–1.04");
    EXPECT_EQ((*converter)->check_ratio(0.95).error(), "poměr 0.95 je mimo rozsah 0.961538–1.04");
}

// At the nominal ratio of a 48 kHz device the samples come through unchanged, only later by the filter's
// reach; a sample that is not a number counts as silence instead of spreading over its neighbours.
TEST(CubicConverter, PassesSamplesThroughAtRatioOne) {
    auto converter = CubicConverter::create(1.0, 64);
    ASSERT_TRUE(converter);
    std::vector<float> input(64);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1) / 64.0f;
    input[40] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out((*converter)->max_output(64));
    ASSERT_EQ((*converter)->process(input, 1.0, out).value(), 64u);
    for (std::size_t i = 0; i < CubicConverter::DELAY; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    for (std::size_t i = CubicConverter::DELAY; i < 64; ++i) {
        const float expected = i - CubicConverter::DELAY == 40 ? 0.0f : input[i - CubicConverter::DELAY];
        EXPECT_EQ(out[i], expected) << i;
    }
}

}  // namespace
