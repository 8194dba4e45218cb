#include <gtest/gtest.h>

#include <bit>

#include "clock/clock.hpp"
#include "fake_audio_host.hpp"
#include "testsupport/log_capture.hpp"
#include "wasapi/capture_streams.hpp"

namespace {

using namespace recorder_capture_windows::wasapi;
namespace mixer = recorder_audio::mixer;
using fake_audio::FakeHost;
using fake_audio::FakeStream;

std::shared_ptr<mixer::Mixer> new_mixer() {
    auto clock = recorder_core::system_clock();
    return std::make_shared<mixer::Mixer>(*mixer::new_drift_resampler(48000, *clock),
                                          *mixer::new_drift_resampler(48000, *clock), clock);
}

// Stereo frames in the stream's own sample type: the device's first channel and its second.
struct FormatCase {
    SampleFormat format;
    double first;
    double second;
    float microphone;  // the microphone keeps the first channel
    float system;      // the system sound keeps the mean
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << sample_format_name(c.format); }

template <class T> std::vector<T> frames(double first, double second, std::size_t count) {
    std::vector<T> samples;
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(static_cast<T>(first));
        samples.push_back(static_cast<T>(second));
    }
    return samples;
}

void deliver(FakeStream& stream, const FormatCase& c, std::size_t count) {
    switch (c.format) {
        case SampleFormat::I16: stream.deliver(frames<std::int16_t>(c.first, c.second, count)); break;
        case SampleFormat::I32: stream.deliver(frames<std::int32_t>(c.first, c.second, count)); break;
        case SampleFormat::U16: stream.deliver(frames<std::uint16_t>(c.first, c.second, count)); break;
        default: stream.deliver(frames<float>(c.first, c.second, count)); break;
    }
}

// The middle sample of each channel of a frame taken once the converters have settled on the input.
std::pair<float, float> settled_frame(mixer::Mixer& m) {
    std::vector<float> frame(mixer::FRAME_FLOATS);
    mixer::next_frame(m, frame);
    mixer::next_frame(m, frame);
    return {frame[2 * 480], frame[2 * 480 + 1]};
}

// A microphone and an output device of one configuration, a run's Mixer and its output-changed flag.
struct RunDevices {
    explicit RunDevices(const StreamConfig& config) : config(config) {
        host.set_input(fake_audio::device("mic", false, config));
        host.set_output(fake_audio::device("speakers", true, config));
        microphone = std::move(*host.default_input_device());
        output = std::move(*host.default_output_device());
    }
    StreamConfig config;
    FakeHost host;
    std::shared_ptr<mixer::Mixer> m = new_mixer();
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<AudioDevice> microphone;
    std::unique_ptr<AudioDevice> output;
};

class CaptureStreamFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(CaptureStreamFormats, ReachTheMixerScaledAndReducedToOneChannel) {
    const FormatCase c = GetParam();
    RunDevices run({2, 48000, c.format});
    auto mic = build_microphone_stream(*run.microphone, run.config, run.m, 2, run.flag, nullptr);
    auto loopback = build_system_stream(*run.output, run.config, run.m, 2, run.flag);
    ASSERT_TRUE(mic.has_value());
    ASSERT_TRUE(loopback.has_value());

    ASSERT_TRUE(run.host.with_stream("input mic", [&](FakeStream& s) { deliver(s, c, 4800); }));
    ASSERT_TRUE(run.host.with_stream("input speakers", [&](FakeStream& s) { deliver(s, c, 4800); }));
    const auto [left, right] = settled_frame(*run.m);
    EXPECT_NEAR(left, c.microphone, 1e-6);
    EXPECT_NEAR(right, c.system, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureStreamFormats,
                         testing::Values(FormatCase{SampleFormat::I16, 16384, -32768, 0.5f, -0.25f},
                                         FormatCase{SampleFormat::I32, 1073741824.0, 0, 0.5f, 0.25f},
                                         FormatCase{SampleFormat::U16, 49152, 0, 0.5f, -0.25f},
                                         FormatCase{SampleFormat::F32, -0.75, 0.25, -0.75f, -0.25f}),
                         [](const auto& info) { return std::string(sample_format_name(info.param.format)); });

TEST(CaptureStreams, UnknownSampleFormatsBuildNothingAndLetGoOfTheirReferences) {
    for (SampleFormat format : {SampleFormat::I24, SampleFormat::U8, SampleFormat::F64}) {
        RunDevices run({2, 48000, format});
        const std::string expected = "neznámý formát vzorků " + std::string(sample_format_name(format));
        std::vector<std::expected<std::unique_ptr<AudioStream>, AudioError>> builds;
        builds.push_back(build_microphone_stream(*run.microphone, run.config, run.m, 2, run.flag, nullptr));
        builds.push_back(build_system_stream(*run.output, run.config, run.m, 2, run.flag));
        builds.push_back(build_silent_output_stream(*run.output, run.config, run.flag));
        for (const auto& built : builds) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().kind, AudioErrorKind::UnsupportedConfiguration);
            EXPECT_EQ(built.error().text(), expected);
        }
        EXPECT_TRUE(run.host.events().empty());
        EXPECT_EQ(run.m.use_count(), 1);
        EXPECT_EQ(run.flag.use_count(), 1);
    }
}

TEST(CaptureStreams, TheReferencesGoWithAStreamThatFailedToBuild) {
    FakeHost host;
    const StreamConfig config{1, 44100, SampleFormat::F32};
    auto spec = fake_audio::device("mic", false, config);
    spec.build_input_error = fake_audio::AudioError{AudioErrorKind::Backend, "busy"};
    host.set_input(spec);
    auto m = new_mixer();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto built = build_microphone_stream(**host.default_input_device(), config, m, 1, flag, nullptr);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().text(), "busy");
    EXPECT_EQ(m.use_count(), 1);
    EXPECT_EQ(flag.use_count(), 1);
}

TEST(CaptureStreams, AnEmptyBufferPushesNothing) {
    FakeHost host;
    const StreamConfig config{2, 48000, SampleFormat::U16};
    host.set_input(fake_audio::device("mic", false, config));
    auto m = new_mixer();
    auto mic = build_microphone_stream(**host.default_input_device(), config, m, 2,
                                       std::make_shared<std::atomic<bool>>(false), nullptr);
    ASSERT_TRUE(host.with_stream("input mic", [](FakeStream& s) { s.deliver(std::vector<std::uint16_t>{}); }));
    EXPECT_EQ(m->microphone_counts().samples, 0u);
}

// What a silent output of `format` writes into a buffer of `frames` frames of six channels that held 77.
template <class T> std::vector<T> silence_written(SampleFormat format, std::size_t frames) {
    FakeHost host;
    const StreamConfig config{6, 48000, format};
    host.set_output(fake_audio::device("speakers", true, config));
    auto stream = build_silent_output_stream(**host.default_output_device(), config,
                                             std::make_shared<std::atomic<bool>>(false));
    std::vector<T> buffer(6 * frames, T(77));
    EXPECT_TRUE(host.with_stream("output speakers", [&](FakeStream& s) { s.fill(buffer); }));
    return buffer;
}

TEST(SilentOutput, FillsEverySampleOfEveryChannelWithTheFormatsSilence) {
    EXPECT_EQ(silence_written<std::int16_t>(SampleFormat::I16, 32), std::vector<std::int16_t>(6 * 32, 0));
    EXPECT_EQ(silence_written<std::int32_t>(SampleFormat::I32, 32), std::vector<std::int32_t>(6 * 32, 0));
    // The midpoint of the unsigned range is its silence, not 0.
    EXPECT_EQ(silence_written<std::uint16_t>(SampleFormat::U16, 32), std::vector<std::uint16_t>(6 * 32, 0x8000));
    EXPECT_TRUE(silence_written<std::uint16_t>(SampleFormat::U16, 0).empty());
    for (float x : silence_written<float>(SampleFormat::F32, 32)) EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0u);
}

// The error's kind and message are kept apart rather than as a nested AudioError: g++ 12 at -O3 takes the nested
// aggregate's optional for uninitialised when the table is copied.
struct ErrorCase {
    const char* name;
    std::string_view label;
    AudioErrorKind kind;
    std::optional<std::string> message;
    bool raises_flag;
    std::optional<std::string> warning;
    std::optional<std::string> lost;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class StreamErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(StreamErrors, ADefaultChangeRaisesTheFlagAndEveryOtherErrorIsLogged) {
    const ErrorCase c = GetParam();
    testsupport::LogCapture logs;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto lost = std::make_shared<ProblemSlot>();
    on_stream_error({flag, c.label, c.label == MICROPHONE_LABEL ? lost : nullptr}, AudioError{c.kind, c.message});
    EXPECT_EQ(flag->load(), c.raises_flag);
    const auto warnings = logs.messages("recorder_capture_windows::wasapi", spdlog::level::warn);
    if (c.warning) {
        EXPECT_EQ(warnings, std::vector<std::string>{*c.warning});
    } else {
        EXPECT_TRUE(logs.records().empty());
    }
    EXPECT_EQ(lost->get(), c.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamErrors,
    testing::Values(
        ErrorCase{"RouteChangedOnTheMicrophone", MICROPHONE_LABEL, AudioErrorKind::RouteChanged, std::nullopt, true,
                  std::nullopt, std::nullopt},
        ErrorCase{"RouteChangedOnTheSilentOutput", SILENT_OUTPUT_LABEL, AudioErrorKind::RouteChanged, "x", true,
                  std::nullopt, std::nullopt},
        ErrorCase{"BackendErrorOfTheMicrophone", MICROPHONE_LABEL, AudioErrorKind::Backend, "přetečení", false,
                  "mikrofon: přetečení", std::nullopt},
        ErrorCase{"ErrorWithoutMessageOfTheSystemSound", SYSTEM_LABEL, AudioErrorKind::Backend, std::nullopt, false,
                  "zvuk systému: chyba zvukového systému", std::nullopt},
        ErrorCase{"TheMicrophonesEndIsNotedAsLost", MICROPHONE_LABEL, AudioErrorKind::DeviceLost, "odpojeno", false,
                  "mikrofon: odpojeno", "mikrofon: odpojeno"},
        ErrorCase{"TheLoopbacksEndIsOnlyLogged", SYSTEM_LABEL, AudioErrorKind::DeviceLost, std::nullopt, false,
                  "zvuk systému: zařízení už není k dispozici", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
