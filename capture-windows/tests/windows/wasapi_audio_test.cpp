#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "mixer/mixer.hpp"
#include "testsupport/wait.hpp"
#include "wasapi/wasapi_capture.hpp"
#include "windows/wasapi_audio_host.hpp"
#include "windows/wasapi_capture_sessions.hpp"

// The WASAPI adapter on the system's sound: under Wine that is its PulseAudio driver, which run-under-wine
// points at a private daemon whose default source hears a steady tone (its frequency in
// NORVEXIA_TEST_MICROPHONE_TONE_HZ).
namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using wasapi::AudioDevice;
using wasapi::SampleFormat;

// The amplitude of `frequency` in the samples (Goertzel): about the tone's peak value when it is there.
double tone_level(std::span<const float> samples, double frequency, double rate) {
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double previous = 0.0, before = 0.0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return samples.empty() ? 0.0 : 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

double microphone_tone() {
    const char* hz = std::getenv("NORVEXIA_TEST_MICROPHONE_TONE_HZ");
    return hz ? std::atof(hz) : 0.0;
}

std::unique_ptr<AudioDevice> default_device(wasapi::AudioHost& host, bool output) {
    auto device = output ? host.default_output_device() : host.default_input_device();
    EXPECT_TRUE(device.has_value()) << device.error().text();
    return device ? std::move(*device) : nullptr;
}

TEST(WasapiAudioHost, TheDefaultDevicesHaveNamesAndMixFormats) {
    windows::WasapiAudioHost host;
    const auto server = host.sound_server();
    ASSERT_TRUE(server.has_value()) << server.error().text();
    for (const bool output : {false, true}) {
        auto device = default_device(host, output);
        ASSERT_NE(device, nullptr) << "output " << output;
        EXPECT_EQ(device->is_output(), output);
        EXPECT_FALSE(device->display_name().value_or("").empty());
        const auto config = device->default_config();
        ASSERT_TRUE(config.has_value()) << config.error().text();
        EXPECT_GE(config->channels, 1);
        EXPECT_GE(config->sample_rate, 8000u);
        EXPECT_TRUE(config->sample_format == SampleFormat::F32 || config->sample_format == SampleFormat::I16 ||
                    config->sample_format == SampleFormat::I32)
            << wasapi::sample_format_name(config->sample_format);
    }
}

TEST(WasapiAudioHost, AMicrophoneStreamDeliversWhatTheMicrophoneHears) {
    ASSERT_GT(microphone_tone(), 0.0) << "run under run-under-wine, which plays the tone";
    windows::WasapiAudioHost host;
    auto microphone = default_device(host, false);
    ASSERT_NE(microphone, nullptr);
    const auto config = *microphone->default_config();
    // Wine mixes in 32-bit float, as Windows does.
    ASSERT_EQ(config.sample_format, SampleFormat::F32);
    std::mutex lock;
    std::vector<float> first_channel;
    std::vector<wasapi::AudioError> errors;
    auto stream = microphone->build_input_stream(
        config,
        std::function<void(std::span<const float>)>([&](std::span<const float> samples) {
            std::lock_guard guard(lock);
            for (std::size_t i = 0; i < samples.size(); i += config.channels) first_channel.push_back(samples[i]);
        }),
        [&](wasapi::AudioError error) {
            std::lock_guard guard(lock);
            errors.push_back(std::move(error));
        });
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(first_channel.empty()) << "nothing is delivered before play";
    }
    ASSERT_TRUE((*stream)->play().has_value());

    const std::size_t second = config.sample_rate;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            std::lock_guard guard(lock);
            return first_channel.size() >= 2 * second;
        },
        60s));
    stream->reset();
    // The last second, well after the stream's start.
    const std::span<const float> last(first_channel.data() + first_channel.size() - second, second);
    EXPECT_GT(tone_level(last, microphone_tone(), config.sample_rate), 0.1);
    EXPECT_LT(tone_level(last, microphone_tone() * 1.5, config.sample_rate), 0.02);
    EXPECT_TRUE(errors.empty()) << errors.front().text();
}

TEST(WasapiAudioHost, ARenderStreamIsAskedToFillTheEndpointBuffer) {
    windows::WasapiAudioHost host;
    auto speakers = default_device(host, true);
    ASSERT_NE(speakers, nullptr);
    const auto config = *speakers->default_config();
    ASSERT_EQ(config.sample_format, SampleFormat::F32);
    std::atomic<std::size_t> filled{0};
    std::atomic<bool> whole_frames{true};
    auto stream = speakers->build_output_stream(
        config,
        std::function<void(std::span<float>)>([&](std::span<float> buffer) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            if (buffer.size() % config.channels != 0) whole_frames = false;
            filled += buffer.size() / config.channels;
        }),
        [](wasapi::AudioError) {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE((*stream)->play().has_value());

    // Beyond the buffer filled before the start: the stream's thread keeps it filled.
    EXPECT_TRUE(testsupport::wait_until([&] { return filled.load() >= config.sample_rate; }, 60s));
    EXPECT_TRUE(whole_frames.load());
}

TEST(WasapiAudioHost, AnInputDeviceCannotPlay) {
    windows::WasapiAudioHost host;
    auto microphone = default_device(host, false);
    ASSERT_NE(microphone, nullptr);
    auto stream = microphone->build_output_stream(*microphone->default_config(),
                                                  std::function<void(std::span<float>)>([](std::span<float>) {}),
                                                  [](wasapi::AudioError) {});
    EXPECT_FALSE(stream.has_value());
}

TEST(WasapiCaptureOnWasapi, ARunMixesTheMicrophoneOntoTheLeftChannel) {
    ASSERT_GT(microphone_tone(), 0.0) << "run under run-under-wine, which plays the tone";
    wasapi::WasapiCapture capture(std::make_shared<windows::WasapiAudioHost>());
    auto started = capture.start();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_FALSE(started->microphone_name.empty());
    EXPECT_TRUE(started->system_output_name.has_value());
    EXPECT_EQ(started->capture_mode, "WASAPI endpoint loopback");
    // Where the system's loopback capture fails (Wine has none), the run goes on with the microphone and says so.
    if (started->warning) {
        EXPECT_TRUE(started->warning->starts_with("Zvuk systému se nenahrává (")) << *started->warning;
    }
    auto& mixer = *started->mixer;

    // Half a second at a time, a few times: the first sound of a stream, or a stretch a loaded machine
    // delayed, may be partly silent, so the best half second is measured.
    double level = 0.0;
    std::vector<float> frame(recorder_audio::mixer::FRAME_FLOATS);
    for (int round = 0; round < 6 && level <= 0.1; ++round) {
        ASSERT_TRUE(testsupport::wait_until([&] { return mixer.microphone_queued() >= 24000; }, 60s));
        std::vector<float> left;
        for (int i = 0; i < 25; ++i) {
            recorder_audio::mixer::next_frame(mixer, frame);
            for (std::size_t s = 0; s < frame.size(); s += 2) left.push_back(frame[s]);
        }
        level = std::max(level, tone_level(left, microphone_tone(), 48000));
    }
    capture.stop();

    EXPECT_GT(level, 0.1);
    EXPECT_FALSE(capture.problem().has_value());
    EXPECT_FALSE(capture.lost().has_value());
}

// Wine 8 has no session enumerator (E_NOTIMPL): there the failure must come back described, as the watcher
// logs it; on Windows the stream this program records with is listed as an active session.
TEST(WasapiCaptureSessions, ListThisProgramsRecordingStreamOrDescribeTheFailure) {
    windows::WasapiAudioHost host;
    auto microphone = default_device(host, false);
    ASSERT_NE(microphone, nullptr);
    auto stream = microphone->build_input_stream(*microphone->default_config(),
                                                 std::function<void(std::span<const float>)>([](auto) {}),
                                                 [](wasapi::AudioError) {});
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->play().has_value());
    windows::WasapiCaptureSessions sessions;
    const sessions::CaptureSession own{sessions::SessionState::Active, GetCurrentProcessId()};

    auto listed = sessions.default_capture_sessions();
    if (!listed) {
        EXPECT_TRUE(listed.error().code.has_value());
        EXPECT_FALSE(listed.error().description.value_or("").empty());
        EXPECT_TRUE(sessions::describe(listed.error()).ends_with(")")) << sessions::describe(listed.error());
        return;
    }
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            listed = sessions.default_capture_sessions();
            return listed && std::find(listed->begin(), listed->end(), own) != listed->end();
        },
        30s));
}

}  // namespace
