// The capture layer of this machine (PulseAudio, X11, /proc) started before its sound server accepts
// clients, as at log-in, and a server that later goes away and comes back between two recordings.
#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "lib/capture_layer.hpp"
#include "linux/linux_capture_platform.hpp"
#include "support/ogg_file.hpp"
#include "support/sound_clients.hpp"
#include "support/x_desktop.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

const std::string LATE_SERVER_MEET = "Meet \u2013 abc-defg-hij";

// The level of a tone over a stretch of a decoded channel (seconds from the start of the file).
double tone_between(const std::vector<float>& channel, double from_s, double to_s, double frequency) {
    const auto from = std::min(channel.size(), static_cast<std::size_t>(from_s * 48000));
    const auto to = std::min(channel.size(), static_cast<std::size_t>(to_s * 48000));
    return audio_test::tone_level(std::span<const float>(channel).subspan(from, to - from), frequency);
}

class LateSoundServer : public testing::Test {
protected:
    LateSoundServer() {
        daemon.use_here();
        setenv("DISPLAY", desktop.display().c_str(), 1);
    }

    testsupport::ChildProcess play(double frequency, const std::string& sink) {
        const auto wav = daemon.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!std::filesystem::exists(wav)) testsupport::write_tone_wav(wav, frequency, 60.0, 48000, 2);
        return daemon.play(wav, sink);
    }

    // The detector gives `expected` within a minute (the watcher looks every two seconds, the window scan
    // every two or five; a loaded machine may take much longer).
    bool signals(recorder_core::capture::MeetingSource& detector, const std::optional<MeetingSignal>& expected) {
        std::optional<MeetingSignal> last;
        const bool seen = testsupport::wait_until(
            [&] {
                last = detector.poll();
                return last == expected;
            },
            60s);
        if (!seen) ADD_FAILURE() << "last signal kind: " << (last ? static_cast<int>(last->kind) : -1);
        return seen;
    }

    testsupport::PulseDaemon daemon{testsupport::PulseDaemon::Start::Later};
    x_desktop::XDesktop desktop;
    testsupport::TempDir dir;
    testsupport::LogCapture logs;
};

TEST_F(LateSoundServer, TheLayerStartsWithoutItAndRecordsOnceItIsUpAndAgainAfterItCameBack) {
    auto layer = init_capture_layer(*linux::linux_capture_platform());
    ASSERT_TRUE(layer.has_value()) << layer.error();
    const auto warnings = logs.messages("recorder_capture_windows", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("zvukový server zatím není dostupný (PulseAudio: ")) << warnings[0];

    // The window scan runs from the start.
    auto window = desktop.client("chrome.exe", {"(1) Meet \u2013 abc-defg-hij - Google Chrome"});
    EXPECT_TRUE(signals(*layer->detector, MeetingSignal{LATE_SERVER_MEET, MeetingSignalKind::TitleOnly}));
    auto& sink = *layer->sink;

    for (const char* recording : {"first", "after-the-return"}) {
        SCOPED_TRACE(recording);
        // No server: the start fails the way a start fails when the microphone cannot be opened.
        auto refused = sink.start_segment(dir / "refused" / "seg-000.ogg");
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().display().starts_with("Mikrofon nelze otevřít: PulseAudio: "))
            << refused.error().display();

        daemon.start();
        auto microphone = play(1000.0, "micfeed");
        auto system = play(440.0, "speakers");
        // The watcher finds the server and the call's microphone stream on it.
        auto call = sound_clients::recorder(daemon, "chrome.exe");
        EXPECT_TRUE(signals(*layer->detector, MeetingSignal{LATE_SERVER_MEET, MeetingSignalKind::TitleAndMic}));

        const auto segment = dir / recording / "seg-000.ogg";
        std::filesystem::create_directories(segment.parent_path());
        auto started = sink.start_segment(segment);
        ASSERT_TRUE(started.has_value()) << started.error().display();
        std::this_thread::sleep_for(2500ms);
        ASSERT_TRUE(sink.finish_segment().has_value());
        auto decoded = audio_test::decode(segment);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->channels, 2);
        // Past the fade-in: the microphone left, the system sound right (Opus's joint stereo leaves a trace
        // of each channel in the other some 30 dB under the tone).
        EXPECT_GT(tone_between(decoded->left, 0.5, 2.3, 1000.0), 0.25);
        EXPECT_LT(tone_between(decoded->left, 0.5, 2.3, 440.0), 0.05);
        EXPECT_GT(tone_between(decoded->right, 0.5, 2.3, 440.0), 0.25);
        EXPECT_LT(tone_between(decoded->right, 0.5, 2.3, 1000.0), 0.05);

        // The server goes away under its clients: the call's stream goes with it, its window stays.
        daemon.kill_now();
        EXPECT_TRUE(signals(*layer->detector, MeetingSignal{LATE_SERVER_MEET, MeetingSignalKind::TitleOnly}));
    }
}

}  // namespace
