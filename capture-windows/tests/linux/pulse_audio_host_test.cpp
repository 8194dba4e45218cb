#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "linux/pulse_audio_host.hpp"
#include "linux/pulse_connection.hpp"
#include "support/pulse_callback_allocations.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/tone.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using wasapi::AudioError;
using wasapi::AudioErrorKind;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What a capture stream delivered: the first channel of every frame, and the errors it was told of.
struct Captured {
    std::mutex lock;
    std::vector<float> first_channel;
    std::vector<std::chrono::steady_clock::time_point> deliveries;
    std::vector<AudioError> errors;
    std::size_t channels = 1;

    wasapi::InputCallback i16_callback() {
        return std::function<void(std::span<const std::int16_t>)>([this](std::span<const std::int16_t> samples) {
            std::lock_guard guard(lock);
            deliveries.push_back(std::chrono::steady_clock::now());
            for (std::size_t i = 0; i < samples.size(); i += channels) first_channel.push_back(samples[i] / 32768.0f);
        });
    }
    wasapi::InputCallback f32_callback() {
        return std::function<void(std::span<const float>)>([this](std::span<const float> samples) {
            std::lock_guard guard(lock);
            deliveries.push_back(std::chrono::steady_clock::now());
            for (std::size_t i = 0; i < samples.size(); i += channels) first_channel.push_back(samples[i]);
        });
    }
    wasapi::ErrorCallback error_callback() {
        return [this](AudioError e) {
            std::lock_guard guard(lock);
            errors.push_back(std::move(e));
        };
    }
    std::size_t samples() {
        std::lock_guard guard(lock);
        return first_channel.size();
    }
    std::vector<AudioErrorKind> error_kinds() {
        std::lock_guard guard(lock);
        std::vector<AudioErrorKind> kinds;
        for (const auto& e : errors) kinds.push_back(e.kind);
        return kinds;
    }
    // `count` samples delivered from now on, once they are there (empty when they do not come in time).
    std::vector<float> next(std::size_t count) {
        const std::size_t from = samples();
        if (!wait_for(from + count)) return {};
        std::lock_guard guard(lock);
        return {first_channel.begin() + static_cast<std::ptrdiff_t>(from),
                first_channel.begin() + static_cast<std::ptrdiff_t>(from + count)};
    }
    bool wait_for(std::size_t count);
    // The last `count` samples.
    std::vector<float> tail(std::size_t count) {
        std::lock_guard guard(lock);
        const std::size_t from = first_channel.size() > count ? first_channel.size() - count : 0;
        return {first_channel.begin() + static_cast<std::ptrdiff_t>(from), first_channel.end()};
    }
};

bool Captured::wait_for(std::size_t count) {
    return wait_until([&] { return samples() >= count; }, 30s);
}

wasapi::OutputCallback silence_f32() {
    return std::function<void(std::span<float>)>([](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); });
}

class PulseAudioHostTest : public testing::Test {
protected:
    PulseAudioHostTest() { daemon.use_here(); }

    std::unique_ptr<wasapi::AudioDevice> input() { return std::move(host.default_input_device().value()); }
    std::unique_ptr<wasapi::AudioDevice> output() { return std::move(host.default_output_device().value()); }

    std::unique_ptr<wasapi::AudioStream> record(wasapi::AudioDevice& device, Captured& captured) {
        const auto config = device.default_config().value();
        captured.channels = config.channels;
        auto callback = config.sample_format == wasapi::SampleFormat::I16 ? captured.i16_callback()
                                                                           : captured.f32_callback();
        auto stream = device.build_input_stream(config, std::move(callback), captured.error_callback());
        EXPECT_TRUE(stream.has_value()) << stream.error().text();
        EXPECT_TRUE((*stream)->play().has_value());
        return std::move(*stream);
    }

    // A tone long enough for any test here, played by a separate client.
    testsupport::ChildProcess play(double frequency, const std::string& sink) {
        const auto wav = daemon.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!std::filesystem::exists(wav)) testsupport::write_tone_wav(wav, frequency, 60.0, 48000, 2);
        return daemon.play(wav, sink);
    }

    testsupport::PulseDaemon daemon;
    linux::PulseAudioHost host{"Norvexia Recorder test"};
};

TEST_F(PulseAudioHostTest, TheDefaultSourceIsTheMicrophoneAndTheDefaultSinkTheOutput) {
    auto mic = input();
    ASSERT_TRUE(mic);
    EXPECT_FALSE(mic->is_output());
    EXPECT_EQ(mic->display_name().value(), "mic");
    // The null sinks and the remapped source run in the daemon's default sample specification.
    EXPECT_EQ(mic->default_config().value(), (wasapi::StreamConfig{2, 44100, wasapi::SampleFormat::I16}));

    daemon.add_null_sink("headphones", {"rate=48000", "channels=6", "format=float32le"});
    daemon.set_default_sink("headphones");
    auto out = output();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->is_output());
    EXPECT_EQ(out->display_name().value(), "headphones");
    EXPECT_EQ(out->default_config().value(), (wasapi::StreamConfig{6, 48000, wasapi::SampleFormat::F32}));
    EXPECT_NE(host.sound_server().value().find("pulseaudio"), std::string::npos);
}

TEST_F(PulseAudioHostTest, AMonitorSourceIsNoMicrophone) {
    daemon.set_default_source("micfeed.monitor");
    auto mic = host.default_input_device();
    ASSERT_TRUE(mic.has_value()) << mic.error().text();
    EXPECT_EQ(*mic, nullptr);
}

TEST_F(PulseAudioHostTest, FormatsTheCaptureCannotTakeAreOfferedAsFloat) {
    daemon.add_null_sink("odd", {"format=s24le", "rate=96000", "channels=1"});
    daemon.set_default_sink("odd");
    EXPECT_EQ(output()->default_config().value(), (wasapi::StreamConfig{1, 96000, wasapi::SampleFormat::F32}));
}

TEST_F(PulseAudioHostTest, WithoutAServerTheLookUpsFail) {
    daemon.kill_now();
    auto server = host.sound_server();
    ASSERT_FALSE(server.has_value());
    EXPECT_NE(server.error().text().find("PulseAudio"), std::string::npos);
    EXPECT_FALSE(host.default_input_device().has_value());
    EXPECT_FALSE(host.default_output_device().has_value());
}

// Which device a capture stream is built on, what plays where, and what the stream must hear.
struct Hearing {
    const char* name;
    bool on_output;
    const char* sink;
    double heard;
    double not_heard;
};

void PrintTo(const Hearing& h, std::ostream* os) { *os << h.name; }

class PulseHearingTest : public PulseAudioHostTest, public testing::WithParamInterface<Hearing> {};

TEST_P(PulseHearingTest, TheStreamHearsOnlyWhatPlaysIntoItsDevice) {
    const Hearing h = GetParam();
    auto device = h.on_output ? output() : input();
    Captured captured;
    auto stream = record(*device, captured);
    auto player = play(h.heard, h.sink);
    auto other = play(h.not_heard, h.on_output ? "micfeed" : "speakers");
    ASSERT_TRUE(wait_until([&] { return testsupport::tone_amplitude(captured.tail(4410), 44100, h.heard) > 0.3; }, 30s));
    // Half a second that starts after the tone did, so that its onset does not count.
    const auto heard = captured.next(22050);
    EXPECT_GT(testsupport::tone_amplitude(heard, 44100, h.heard), 0.4);
    EXPECT_LT(testsupport::tone_amplitude(heard, 44100, h.not_heard), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Devices, PulseHearingTest,
                         testing::Values(Hearing{"MicrophoneHearsTheMicrophone", false, "micfeed", 1000.0, 440.0},
                                         Hearing{"LoopbackHearsTheSystem", true, "speakers", 440.0, 1000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseAudioHostTest, AStreamDeliversOnlyAfterPlayAndNothingAfterItIsDropped) {
    auto mic = input();
    Captured captured;
    const auto config = mic->default_config().value();
    captured.channels = config.channels;
    auto stream = mic->build_input_stream(config, captured.i16_callback(), captured.error_callback());
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(captured.samples(), 0u);
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_TRUE(wait_until([&] { return captured.samples() > 4410; }, 30s));
    stream->reset();
    const auto after_drop = captured.samples();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(captured.samples(), after_drop);
}

// A source that cannot deliver in 20 ms steps hands over more than the stream gives its data callback at a
// time (a pipe here: 256 ms per read). The stream passes it on in several deliveries of at most 100 ms,
// every sample in order, and still allocates nothing on libpulse's thread.
TEST_F(PulseAudioHostTest, ALargeFragmentReachesTheCallbackWholeInShorterDeliveriesWithoutAllocating) {
    const auto fifo = daemon.files() / "mic.fifo";
    daemon.load_module("module-pipe-source",
                       {"source_name=pipe", "file=" + fifo.string(), "format=s16le", "rate=8000", "channels=1"});
    daemon.set_default_source("pipe");
    auto mic = input();
    const auto config = mic->default_config().value();
    ASSERT_EQ(config, (wasapi::StreamConfig{1, 8000, wasapi::SampleFormat::I16}));

    // A second of distinct samples, written into the pipe at once.
    std::vector<std::int16_t> written(8000);
    std::iota(written.begin(), written.end(), std::int16_t{-4000});
    // Kept in room reserved beforehand: the test's own callback allocates nothing either.
    std::mutex lock;
    std::vector<std::int16_t> delivered;
    delivered.reserve(written.size());
    std::size_t largest = 0;
    auto stream = mic->build_input_stream(
        config, std::function<void(std::span<const std::int16_t>)>([&](std::span<const std::int16_t> samples) {
            std::lock_guard guard(lock);
            largest = std::max(largest, samples.size());
            const auto room = std::min(samples.size(), delivered.capacity() - delivered.size());
            delivered.insert(delivered.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(room));
        }),
        nullptr);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    pulse_test::CallbackAllocationWatch watch;
    ASSERT_TRUE((*stream)->play().has_value());
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(written.data()), static_cast<std::streamsize>(written.size() * 2));
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard guard(lock);
            return delivered.size() == written.size();
        },
        30s));
    stream->reset();
    EXPECT_EQ(watch.seen().allocations, 0u);
    EXPECT_EQ(delivered, written);
    EXPECT_LE(largest, 800u);
}

TEST_F(PulseAudioHostTest, EveryStreamHearsOfAChangeOfTheDefaultSinkOrSource) {
    auto mic = input();
    auto speakers = output();
    Captured mic_captured;
    Captured loop_captured;
    auto mic_stream = record(*mic, mic_captured);
    auto loop_stream = record(*speakers, loop_captured);
    Captured silent_errors;
    auto silent = speakers->build_output_stream(speakers->default_config().value(),
                                                std::function<void(std::span<std::int16_t>)>(
                                                    [](std::span<std::int16_t> out) { std::fill(out.begin(), out.end(), 0); }),
                                                silent_errors.error_callback());
    ASSERT_TRUE(silent.has_value()) << silent.error().text();
    ASSERT_TRUE((*silent)->play().has_value());

    daemon.add_null_sink("headphones");
    daemon.set_default_sink("headphones");
    const std::vector<AudioErrorKind> one_change{AudioErrorKind::RouteChanged};
    EXPECT_TRUE(wait_until([&] { return mic_captured.error_kinds() == one_change; }, 30s));
    EXPECT_TRUE(wait_until([&] { return loop_captured.error_kinds() == one_change; }, 30s));
    EXPECT_TRUE(wait_until([&] { return silent_errors.error_kinds() == one_change; }, 30s));

    daemon.set_default_source("micfeed.monitor");
    const std::vector<AudioErrorKind> two_changes{AudioErrorKind::RouteChanged, AudioErrorKind::RouteChanged};
    EXPECT_TRUE(wait_until([&] { return mic_captured.error_kinds() == two_changes; }, 30s));
    EXPECT_TRUE(wait_until([&] { return loop_captured.error_kinds() == two_changes; }, 30s));
}

TEST_F(PulseAudioHostTest, RemovingTheMicrophoneEndsItsStreamOnce) {
    auto mic = input();
    Captured captured;
    auto stream = record(*mic, captured);
    ASSERT_TRUE(wait_until([&] { return captured.samples() > 0; }, 30s));
    daemon.unload_module(daemon.microphone_module());
    ASSERT_TRUE(wait_until(
        [&] {
            const auto kinds = captured.error_kinds();
            return std::find(kinds.begin(), kinds.end(), AudioErrorKind::DeviceLost) != kinds.end();
        },
        30s));
    std::this_thread::sleep_for(200ms);
    const auto kinds = captured.error_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), AudioErrorKind::DeviceLost), 1);
    EXPECT_FALSE(stream->play().has_value());
}

TEST_F(PulseAudioHostTest, AServerThatGoesAwayEndsEveryStream) {
    auto mic = input();
    auto speakers = output();
    Captured mic_captured;
    Captured loop_captured;
    auto mic_stream = record(*mic, mic_captured);
    auto loop_stream = record(*speakers, loop_captured);
    daemon.kill_now();
    const std::vector<AudioErrorKind> lost{AudioErrorKind::DeviceLost};
    EXPECT_TRUE(wait_until([&] { return mic_captured.error_kinds() == lost; }, 30s));
    EXPECT_TRUE(wait_until([&] { return loop_captured.error_kinds() == lost; }, 30s));

    daemon.restart();
    EXPECT_TRUE(host.default_input_device().value());
}

TEST_F(PulseAudioHostTest, ASilentOutputKeepsAnIdleMonitorDeliveringInShortSteps) {
    auto speakers = output();
    auto silent = speakers->build_output_stream(speakers->default_config().value(), silence_f32(), nullptr);
    // The sink runs in float here although it mixes in 16 bits: the server converts.
    ASSERT_TRUE(silent.has_value()) << silent.error().text();
    ASSERT_TRUE((*silent)->play().has_value());
    Captured captured;
    auto loopback = record(*speakers, captured);
    ASSERT_TRUE(wait_until([&] { return captured.samples() > 3 * 44100; }, 60s));
    std::vector<std::chrono::steady_clock::time_point> times;
    {
        std::lock_guard guard(captured.lock);
        times = captured.deliveries;
    }
    // Past the first second, when the sink has settled on the silent stream's latency. An idle null sink
    // without it delivers in bursts of one to two seconds; the bound is far above the 20 ms steps so that
    // a loaded machine's scheduling does not matter.
    std::vector<double> gaps_ms;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] - times.front() < 1s) continue;
        gaps_ms.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    }
    ASSERT_GT(gaps_ms.size(), 20u);
    std::sort(gaps_ms.begin(), gaps_ms.end());
    EXPECT_LT(gaps_ms[gaps_ms.size() / 2], 40.0);
    EXPECT_LT(gaps_ms.back(), 500.0);
}

}  // namespace
