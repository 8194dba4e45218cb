#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "capture/audio_session.hpp"
#include "linux/pulse_audio_host.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder.hpp"
#include "support/ogg_file.hpp"
#include "support/pulse_callback_allocations.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// How many threads of this process carry `name`.
std::size_t threads_named(const std::string& name) {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// One stretch of a decoded channel, in seconds from the start of the file.
std::span<const float> stretch(const std::vector<float>& channel, double from_s, double to_s) {
    const auto from = std::min(channel.size(), static_cast<std::size_t>(from_s * 48000));
    const auto to = std::min(channel.size(), static_cast<std::size_t>(to_s * 48000));
    return std::span<const float>(channel).subspan(from, to - from);
}

// The level of a tone over a stretch: the median of its level per 100 ms block, so that a block with a
// click (a loaded machine may delay a player or a capture thread) decides nothing either way.
double steady_level(std::span<const float> samples, double frequency) {
    std::vector<double> levels;
    for (std::size_t at = 0; at + 4800 <= samples.size(); at += 4800) {
        levels.push_back(audio_test::tone_level(samples.subspan(at, 4800), frequency));
    }
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The real capture over a private PulseAudio daemon: the microphone hears what plays into "micfeed", the
// system sound is what plays into the default sink.
class PulseCaptureTest : public testing::Test {
protected:
    PulseCaptureTest() { daemon.use_here(); }

    testsupport::ChildProcess play(double frequency, const std::string& sink) {
        const auto wav = daemon.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!fs::exists(wav)) testsupport::write_tone_wav(wav, frequency, 60.0, 48000, 2);
        return daemon.play(wav, sink);
    }

    std::unique_ptr<recorder_audio::capture::AudioSession> session() {
        return std::make_unique<recorder_audio::capture::AudioSession>(std::make_unique<wasapi::WasapiCapture>(host));
    }

    bool logged(const std::string& text) const { return logs.contains(text); }

    testsupport::PulseDaemon daemon;
    testsupport::TempDir dir;
    testsupport::LogCapture logs;
    std::shared_ptr<linux::PulseAudioHost> host = std::make_shared<linux::PulseAudioHost>("Norvexia Recorder test");
};

TEST_F(PulseCaptureTest, ARecordingHasTheMicrophoneOnTheLeftAndTheSystemSoundOnTheRight) {
    auto microphone = play(1000.0, "micfeed");
    auto system = play(440.0, "speakers");
    auto db = *recorder_core::queue::QueueDb::open(dir / "queue.sqlite3");
    recorder_core::recorder::Recorder recorder(dir.path(), db, session(), nullptr);
    // Two segments of a little over two seconds each, joined into one file.
    ASSERT_TRUE(recorder.start(std::nullopt).has_value());
    std::this_thread::sleep_for(2200ms);
    ASSERT_TRUE(recorder.pause().has_value());
    ASSERT_TRUE(recorder.resume().has_value());
    std::this_thread::sleep_for(2200ms);
    auto row = recorder.stop();
    ASSERT_TRUE(row.has_value()) << row.error().display();
    ASSERT_TRUE(row->file_path.has_value());

    auto decoded = audio_test::decode(*row->file_path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->channels, 2);
    ASSERT_GT(decoded->seconds(), 4.0);
    // Past each segment's fade-in and before its end. Opus's joint stereo coding leaves a trace of each
    // channel in the other, some 30 dB under the tone; a swapped or mixed channel would carry it in full.
    for (auto [from, to] : {std::pair{0.5, 2.0}, std::pair{2.8, 4.0}}) {
        const auto left = stretch(decoded->left, from, to);
        const auto right = stretch(decoded->right, from, to);
        EXPECT_GT(steady_level(left, 1000.0), 0.25) << from;
        EXPECT_LT(steady_level(left, 440.0), 0.05) << from;
        EXPECT_GT(steady_level(right, 440.0), 0.25) << from;
        EXPECT_LT(steady_level(right, 1000.0), 0.05) << from;
    }
    EXPECT_FALSE(logged("Zvuk systému se nenahrává"));
}

TEST_F(PulseCaptureTest, AfterTheDefaultSinkChangesTheSystemSoundComesFromTheNewOne) {
    daemon.add_null_sink("headphones", {"rate=48000"});
    auto microphone = play(1000.0, "micfeed");
    auto speakers = play(440.0, "speakers");
    auto s = session();
    const fs::path segment = dir / "seg-000.ogg";
    ASSERT_TRUE(s->start_segment(segment).has_value());
    std::this_thread::sleep_for(1500ms);
    daemon.set_default_sink("headphones");
    ASSERT_TRUE(wait_until([&] { return logged("zvuk systému teď nahrávám z „headphones“ (48000 Hz)"); }));
    // Only the new sink plays this one. (The server may move the first player along with the default.)
    auto headphones = play(660.0, "headphones");
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(s->finish_segment().has_value());
    EXPECT_EQ(s->problem(), std::nullopt);

    auto decoded = audio_test::decode(segment);
    ASSERT_TRUE(decoded.has_value());
    const double end = decoded->seconds();
    const auto before = stretch(decoded->right, 0.3, 1.3);
    const auto after = stretch(decoded->right, end - 1.0, end - 0.1);
    EXPECT_GT(steady_level(before, 440.0), 0.25);
    EXPECT_LT(steady_level(before, 660.0), 0.05);
    EXPECT_GT(steady_level(after, 660.0), 0.25);
    EXPECT_GT(steady_level(stretch(decoded->left, end - 1.0, end - 0.1), 1000.0), 0.25);
    EXPECT_LT(steady_level(stretch(decoded->left, end - 1.0, end - 0.1), 660.0), 0.05);
}

// The microphone, the loopback and the silent output of a run wake one libpulse thread between them, and it
// goes with the run.
TEST_F(PulseCaptureTest, TheStreamsOfARunShareOneThreadThatEndsWithTheRun) {
    wasapi::WasapiCapture capture(host);
    for (int run = 0; run < 2; ++run) {
        auto started = capture.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        EXPECT_EQ(started->warning, std::nullopt);
        EXPECT_EQ(threads_named("pulse-capture"), 1u);
        capture.stop();
        EXPECT_EQ(threads_named("pulse-capture"), 0u);
    }
}

// A default sink of its own sample format: the loopback and the silent output hand over that type.
struct SinkFormat {
    const char* name;
    std::vector<std::string> module_args;
};

void PrintTo(const SinkFormat& format, std::ostream* os) { *os << format.name; }

class PulseCaptureCallbackTest : public PulseCaptureTest, public testing::WithParamInterface<SinkFormat> {};

// The three streams of a run call back on one libpulse thread at the devices' pace: from their first
// buffer on, the callbacks (the stream's own work and the capture callbacks into the mixer) allocate
// nothing, since an allocation may wait on a lock that another thread of the program holds.
TEST_P(PulseCaptureCallbackTest, TheStreamCallbacksAllocateNothing) {
    daemon.add_null_sink("headphones", GetParam().module_args);
    daemon.set_default_sink("headphones");
    wasapi::WasapiCapture capture(host);
    pulse_test::CallbackAllocationWatch watch;
    auto started = capture.start();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(started->warning, std::nullopt);
    // Fifty deliveries of the capture streams (about half a second of each), and two requests of the silent
    // output after its first fill (the request that comes before it plays is answered by that fill, which
    // runs in the start, not on the library's thread).
    ASSERT_TRUE(wait_until([&] {
        const auto seen = watch.seen();
        return seen.read_calls >= 50 && seen.write_calls >= 3;
    }));
    const auto seen = watch.seen();
    capture.stop();
    EXPECT_EQ(seen.allocations, 0u) << seen.read_calls << " reads, " << seen.write_calls << " writes";
    EXPECT_GT(started->mixer->microphone_counts().samples, 4800u);
    EXPECT_GT(started->mixer->system_counts().samples, 4800u);
}

INSTANTIATE_TEST_SUITE_P(
    SampleTypes, PulseCaptureCallbackTest,
    testing::Values(SinkFormat{"Signed16", {"format=s16le", "rate=44100", "channels=2"}},
                    SinkFormat{"Signed32", {"format=s32le", "rate=48000", "channels=1"}},
                    SinkFormat{"Float", {"format=float32le", "rate=48000", "channels=6"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseCaptureTest, RemovingTheMicrophoneEndsTheSegmentAndTheNextStartNamesTheMissingDevice) {
    auto microphone = play(1000.0, "micfeed");
    auto s = session();
    ASSERT_TRUE(s->start_segment(dir / "seg-000.ogg").has_value());
    ASSERT_TRUE(wait_until([&] { return s->levels().mic_db > -30.0f; }));
    daemon.unload_module(daemon.microphone_module());
    ASSERT_TRUE(wait_until([&] { return s->writer_failed(); }));
    const auto problem = s->problem().value_or("");
    EXPECT_TRUE(problem.starts_with("Nahrávání se přerušilo (mikrofon: PulseAudio: ")) << problem;
    EXPECT_TRUE(problem.ends_with("). Pokračuji novým segmentem.")) << problem;
    ASSERT_TRUE(s->finish_segment().has_value());
    EXPECT_TRUE(audio_test::decode(dir / "seg-000.ogg").has_value());

    // What is left are monitors of the sinks, and a monitor is no microphone.
    auto next = s->start_segment(dir / "seg-001.ogg");
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().display(), "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
}

TEST_F(PulseCaptureTest, ASoundServerThatGoesAwayEndsTheSegmentAndIsFoundAgainWhenItReturns) {
    auto s = session();
    ASSERT_TRUE(s->start_segment(dir / "seg-000.ogg").has_value());
    daemon.kill_now();
    ASSERT_TRUE(wait_until([&] { return s->writer_failed(); }));
    const auto problem = s->problem().value_or("");
    EXPECT_TRUE(problem.starts_with("Nahrávání se přerušilo (mikrofon: PulseAudio: ")) << problem;
    ASSERT_TRUE(s->finish_segment().has_value());

    auto refused = s->start_segment(dir / "seg-001.ogg");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().display().starts_with("Mikrofon nelze otevřít: PulseAudio: ")) << refused.error().display();

    daemon.restart();
    auto microphone = play(1000.0, "micfeed");
    ASSERT_TRUE(s->start_segment(dir / "seg-001.ogg").has_value());
    EXPECT_FALSE(s->writer_failed());
    ASSERT_TRUE(wait_until([&] { return s->levels().mic_db > -30.0f; }));
    ASSERT_TRUE(s->finish_segment().has_value());
}

}  // namespace
