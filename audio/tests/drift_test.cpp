#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "drift/drift_resampler.hpp"
#include "drift/rate_converter.hpp"
#include "mixer/capture_callbacks.hpp"
#include "mixer/mixer.hpp"
#include "support/ogg_file.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"

namespace {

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

TEST(DriftResampler, SteeringBeginsAfterOnePointFiveSeconds) {
    auto r = DriftResampler::create(48000);
    ASSERT_TRUE(r);
    std::vector<float> out;
    // A device 1 % fast: a plausible rate, but 1.49 s is too early to steer.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 72235), 1490ms, out));
    EXPECT_EQ(r->target_ratio(), 1.0);
    EXPECT_FALSE(r->baseline_offset());
    // At 1.5 s the baseline is taken and the fast device is slowed down.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 72720 - 72235, 72235), 1500ms, out));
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
        ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, due - fed, fed), std::chrono::milliseconds(ms), out));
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
    // Three times the nominal rate over 2 s.
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 48000, 288000), 2s, out));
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
    ASSERT_TRUE(r->resample_with_drift(tone(1000, 44100, 220), 5ms, out));
    EXPECT_TRUE(out.empty());
    std::size_t fed = 220;
    for (int ms = 10; ms <= 1000; ms += 10) {
        const std::size_t due = static_cast<std::size_t>(ms) * 441 / 10;
        ASSERT_TRUE(r->resample_with_drift(tone(1000, 44100, due - fed, fed), std::chrono::milliseconds(ms), out));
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

// Passes samples through unchanged, or fails as told: the library converter never fails on the ratios the
// drift control gives it, so its failures are played by this one.
class ScriptedConverter final : public recorder_audio::drift::RateConverter {
public:
    bool refuse_ratio = false;
    bool fail = false;
    std::expected<std::size_t, std::string> process(std::span<const float> input, double,
                                                    std::vector<float>& output) override {
        if (fail) return std::unexpected(std::string("vnitřní chyba"));
        output.insert(output.end(), input.begin(), input.end());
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

    // A ratio the converter refuses stops the step before anything is converted.
    sys->refuse_ratio = true;
    clock->advance(2s);
    recorder_audio::mixer::on_system_f32(mixer, std::vector<float>(96960, 0.5f), 1);
    EXPECT_EQ(mixer.system_counts().samples, 0u);
    sys->refuse_ratio = false;
    recorder_audio::mixer::on_system_f32(mixer, std::vector<float>(480, 0.5f), 1);
    EXPECT_EQ(mixer.system_counts().samples, 97440u);

    EXPECT_EQ(logs.messages("recorder_audio::mixer", spdlog::level::warn),
              (std::vector<std::string>{"mikrofon: převzorkování selhalo: převzorkování selhalo: vnitřní chyba",
                                        "zvuk systému: převzorkování selhalo: poměr převzorkování: poměr 0.9901 nejde "
                                        "nastavit"}));
}

}  // namespace
