#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "capture/audio_session.hpp"
#include "linux/pulse_audio_host.hpp"
#include "support/ogg_file.hpp"
#include "support/tone_analysis.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;

// The sample rate of a sink or source of the daemon, from `pactl list short`'s "s16le 2ch 44100Hz".
double device_rate(const testsupport::PulseDaemon& daemon, const std::string& kind, const std::string& name) {
    const auto listed = daemon.pactl({"list", "short", kind});
    std::istringstream lines(listed.output);
    const std::regex rate(R"((\d+)Hz)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (line.find("\t" + name + "\t") != std::string::npos && std::regex_search(line, found, rate)) {
            return std::stod(found[1].str());
        }
    }
    ADD_FAILURE() << "no " << name << " in " << listed.output;
    return 48000.0;
}

// A recording started right after the capture layer itself, with a microphone whose first buffer comes
// 0.8 s late (its source stays suspended until then), as streams opened in the first second after the
// program's start often do: the steering measures each source from its first buffer, so the tones keep
// their pitch from the start and the drift correction in the segment's log stays at the devices' nominal
// ratios. Measured from the capture's start instead, the microphone was pitched to the clamp: 1 kHz
// recorded at 980 Hz.
TEST(PulsePitch, ARecordingStartedWithTheCaptureLayerKeepsThePitchOfItsTones) {
    testsupport::PulseDaemon daemon;
    daemon.use_here();
    const auto mic_wav = daemon.files() / "mic.wav";
    const auto system_wav = daemon.files() / "system.wav";
    testsupport::write_tone_wav(mic_wav, 1000.0, 60.0, 48000, 2);
    testsupport::write_tone_wav(system_wav, 440.0, 60.0, 48000, 2);
    auto microphone = daemon.play(mic_wav, "micfeed");
    auto system = daemon.play(system_wav, "speakers");
    testsupport::TempDir dir;
    testsupport::LogCapture logs;

    recorder_audio::capture::AudioSession session(
        std::make_unique<wasapi::WasapiCapture>(std::make_shared<linux::PulseAudioHost>("Norvexia Recorder test")));
    const auto segment = dir / "seg-000.ogg";
    ASSERT_EQ(daemon.pactl({"suspend-source", "mic", "1"}).exit_code, 0);
    ASSERT_TRUE(session.start_segment(segment).has_value());
    std::this_thread::sleep_for(800ms);
    ASSERT_EQ(daemon.pactl({"suspend-source", "mic", "0"}).exit_code, 0);
    std::this_thread::sleep_for(8200ms);
    ASSERT_TRUE(session.finish_segment().has_value());

    auto decoded = audio_test::decode(segment);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_GT(decoded->seconds(), 8.5);
    // Two stretches of 2.7 s from the first seconds of sound on.
    for (const double from : {1.5, 4.5}) {
        const auto at = static_cast<std::size_t>(from * 48000);
        auto stretch = [at](const std::vector<float>& channel) {
            return audio_test::tone_spectrum(std::span<const float>(channel).subspan(at, 131072), 48000.0, 50.0);
        };
        const auto left = stretch(decoded->left);
        const auto right = stretch(decoded->right);
        EXPECT_NEAR(left.frequency, 1000.0, 2.0) << from;
        EXPECT_NEAR(right.frequency, 440.0, 0.88) << from;
    }

    const double mic_nominal = 48000.0 / device_rate(daemon, "sources", "mic");
    const double system_nominal = 48000.0 / device_rate(daemon, "sinks", "speakers");
    std::smatch drift;
    std::string closed;
    for (const auto& message : logs.messages("recorder_audio::capture", spdlog::level::info)) {
        if (message.starts_with("segment ")) closed = message;
    }
    ASSERT_TRUE(std::regex_search(closed, drift, std::regex(R"(korekce driftu ([\d.]+)/([\d.]+)$)"))) << closed;
    EXPECT_NEAR(std::stod(drift[1].str()) / mic_nominal, 1.0, 0.002) << closed;
    EXPECT_NEAR(std::stod(drift[2].str()) / system_nominal, 1.0, 0.002) << closed;
}

// The microphone's source is suspended for 3 s in the middle of a recording and then comes back, as a USB
// or Bluetooth microphone that stalls does: what it would have recorded meanwhile never arrives. Bursts of
// 6 kHz reach both sources at the same instant (one player into a sink that feeds the microphone's and the
// system's sink), so that the two channels can be compared. After the microphone's return its tone keeps its
// pitch within 0.3 % and the two channels stay within 30 ms of each other. Taken for a slow clock, the lost
// stretch pitched the microphone to the 2 % clamp (1 kHz recorded at 980 Hz) and left it later every second.
TEST(PulsePitch, AMicrophoneThatDropsOutComesBackAtItsPitchAndInLineWithTheSystemSound) {
    testsupport::PulseDaemon daemon;
    daemon.use_here();
    daemon.load_module("module-combine-sink", {"sink_name=both", "slaves=micfeed,speakers"});
    const auto mic_wav = daemon.files() / "mic.wav";
    const auto system_wav = daemon.files() / "system.wav";
    const auto bursts_wav = daemon.files() / "bursts.wav";
    testsupport::write_tone_wav(mic_wav, 1000.0, 60.0, 48000, 2);
    testsupport::write_tone_wav(system_wav, 440.0, 60.0, 48000, 2);
    testsupport::write_bursts_wav(bursts_wav, 6000.0, 60.0, 1.0, 0.05, 48000, 2, 0.3);
    auto microphone = daemon.play(mic_wav, "micfeed");
    auto system = daemon.play(system_wav, "speakers");
    auto bursts = daemon.play(bursts_wav, "both");
    testsupport::TempDir dir;

    recorder_audio::capture::AudioSession session(
        std::make_unique<wasapi::WasapiCapture>(std::make_shared<linux::PulseAudioHost>("Norvexia Recorder test")));
    const auto segment = dir / "seg-000.ogg";
    ASSERT_TRUE(session.start_segment(segment).has_value());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(daemon.pactl({"suspend-source", "mic", "1"}).exit_code, 0);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(daemon.pactl({"suspend-source", "mic", "0"}).exit_code, 0);
    const double returned = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(session.finish_segment().has_value());

    auto decoded = audio_test::decode(segment);
    ASSERT_TRUE(decoded.has_value());
    const double settled = returned + 2.0;
    ASSERT_GT(decoded->seconds(), settled + 3.0);
    const auto at = static_cast<std::size_t>(settled * 48000);
    const auto left = audio_test::tone_spectrum(std::span<const float>(decoded->left).subspan(at, 131072), 48000.0, 50.0);
    const auto right = audio_test::tone_spectrum(std::span<const float>(decoded->right).subspan(at, 131072), 48000.0, 50.0);
    EXPECT_NEAR(left.frequency, 1000.0, 3.0);
    EXPECT_NEAR(right.frequency, 440.0, 1.32);

    int compared = 0;
    for (const auto& burst : audio_test::burst_delays(decoded->right, decoded->left, 6000.0, 0.15, 1.0)) {
        if (burst.at_s < settled) continue;
        ++compared;
        EXPECT_LE(std::abs(burst.delay_s), 0.030) << "burst at " << burst.at_s << " s";
    }
    EXPECT_GE(compared, 3);
}

}  // namespace
