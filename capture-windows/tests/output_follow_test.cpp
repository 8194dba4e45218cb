#include <gtest/gtest.h>

#include <thread>

#include "fake_audio_host.hpp"
#include "testsupport/log_capture.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace {

using namespace recorder_capture_windows::wasapi;
using namespace std::chrono_literals;
using fake_audio::FakeHost;
using fake_audio::FakeStream;

const char* const REOPEN_FAILED =
    "Po přepnutí zvukového zařízení se nepodařilo znovu otevřít zvuk systému — ostatní účastníky teď neslyším.";
const char* const CHANGED = "výchozí zvukové zařízení se změnilo — obnovuji loopback";

bool wait_until(const std::function<bool()>& condition) {
    // The follow-up acts within a pass of 250 ms; a loaded machine may take far longer to schedule it.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

void route_changed(FakeHost& host, const std::string& stream) {
    ASSERT_TRUE(host.with_stream(stream, [](FakeStream& s) { s.fail({AudioErrorKind::RouteChanged, std::nullopt}); }));
}

struct FollowFixture {
    FollowFixture() {
        host->set_input(fake_audio::device("mic", false, {1, 48000, SampleFormat::F32}));
        host->set_output(fake_audio::device("speakers", true, {2, 44100, SampleFormat::F32}));
    }

    bool logged(const std::string& text, spdlog::level::level_enum level) const {
        const auto messages = logs.messages("recorder_capture_windows::wasapi", level);
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    testsupport::LogCapture logs;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    WasapiCapture capture{host};
};

TEST(OutputFollow, AChangeOfTheDefaultOutputMovesTheSystemSoundToTheNewDevice) {
    FollowFixture fx;
    auto started = fx.capture.start();
    ASSERT_TRUE(started.has_value());
    EXPECT_NEAR(started->mixer->system_target_ratio(), 48000.0 / 44100.0, 1e-9);
    fx.host->set_output(fake_audio::device("headphones", true, {2, 48000, SampleFormat::I16}));
    fx.host->clear_events();
    // Both streams on the old device hear of it, and the microphone too: one reopen follows.
    route_changed(*fx.host, "input speakers");
    route_changed(*fx.host, "output speakers");
    route_changed(*fx.host, "input mic");
    ASSERT_TRUE(wait_until([&] { return fx.logged("zvuk systému teď nahrávám z „headphones“ (48000 Hz)", spdlog::level::info); }));
    EXPECT_EQ(fx.logs.messages("recorder_capture_windows::wasapi", spdlog::level::info),
              (std::vector<std::string>{CHANGED, "zvuk systému teď nahrávám z „headphones“ (48000 Hz)"}));
    // The new pair runs before the old one is dropped.
    EXPECT_EQ(fx.host->events(),
              (std::vector<std::string>{"build input headphones", "play input headphones", "build output headphones",
                                        "play output headphones", "drop input speakers", "drop output speakers"}));
    EXPECT_EQ(fx.host->live(), (std::vector<std::string>{"input mic", "input headphones", "output headphones"}));
    EXPECT_NEAR(started->mixer->system_target_ratio(), 1.0, 1e-9);
    EXPECT_EQ(fx.capture.problem(), std::nullopt);
}

TEST(OutputFollow, AReopenThatFailsDropsTheSystemSoundAndLeavesTheProblemUntilTheNextStart) {
    FollowFixture fx;
    ASSERT_TRUE(fx.capture.start().has_value());
    fx.host->set_output(std::nullopt);
    route_changed(*fx.host, "input speakers");
    ASSERT_TRUE(wait_until([&] { return fx.capture.problem().has_value(); }));
    EXPECT_EQ(fx.capture.problem(), REOPEN_FAILED);
    EXPECT_TRUE(fx.logged(REOPEN_FAILED, spdlog::level::err));
    EXPECT_TRUE(wait_until([&] { return fx.host->live() == std::vector<std::string>{"input mic"}; }));
    // The microphone records on; the problem outlives the run.
    fx.capture.stop();
    EXPECT_EQ(fx.capture.problem(), REOPEN_FAILED);
    ASSERT_TRUE(fx.capture.start().has_value());
    EXPECT_EQ(fx.capture.problem(), std::nullopt);
}

TEST(OutputFollow, ALaterReopenInTheSameRunClearsTheProblem) {
    FollowFixture fx;
    ASSERT_TRUE(fx.capture.start().has_value());
    fx.host->set_output(std::nullopt, fake_audio::AudioError{AudioErrorKind::Backend, "server pryč"});
    route_changed(*fx.host, "input speakers");
    ASSERT_TRUE(wait_until([&] { return fx.capture.problem().has_value(); }));
    fx.host->set_output(fake_audio::device("headphones", true, {2, 48000, SampleFormat::F32}));
    route_changed(*fx.host, "input mic");
    ASSERT_TRUE(wait_until([&] { return !fx.capture.problem().has_value(); }));
    EXPECT_TRUE(wait_until([&] {
        return fx.host->live() == std::vector<std::string>{"input mic", "input headphones", "output headphones"};
    }));
}

TEST(OutputFollow, ANewOutputWhoseRateHasNoConverterIsRecordedThroughTheOldOne) {
    FollowFixture fx;
    auto started = fx.capture.start();
    ASSERT_TRUE(started.has_value());
    fx.host->set_output(fake_audio::device("odd", true, {2, 100, SampleFormat::F32}));
    route_changed(*fx.host, "input speakers");
    ASSERT_TRUE(wait_until([&] { return fx.logged("zvuk systému teď nahrávám z „odd“ (100 Hz)", spdlog::level::info); }));
    const auto warnings = fx.logs.messages("recorder_capture_windows::wasapi", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("převzorkování nového výstupu nelze nastavit: ")) << warnings[0];
    EXPECT_NEAR(started->mixer->system_target_ratio(), 48000.0 / 44100.0, 1e-9);
}

// A run that started without an output device gets the sound of one that becomes the default meanwhile.
TEST(OutputFollow, ARunStartedWithoutOutputRecordsTheOutputThatAppears) {
    FollowFixture fx;
    fx.host->set_output(std::nullopt);
    auto started = fx.capture.start();
    ASSERT_TRUE(started.has_value());
    ASSERT_TRUE(started->warning.has_value());
    fx.host->set_output(fake_audio::device("headphones", true, {1, 48000, SampleFormat::F32}));
    route_changed(*fx.host, "input mic");
    ASSERT_TRUE(wait_until([&] { return fx.logged("zvuk systému teď nahrávám z „headphones“ (48000 Hz)", spdlog::level::info); }));
    ASSERT_TRUE(fx.host->with_stream("input headphones",
                                     [](FakeStream& s) { s.deliver(std::vector<float>(4800, 0.5f)); }));
    EXPECT_EQ(started->mixer->system_counts().samples, 4800u);
    std::vector<float> frame(recorder_audio::mixer::FRAME_FLOATS);
    recorder_audio::mixer::next_frame(*started->mixer, frame);
    recorder_audio::mixer::next_frame(*started->mixer, frame);
    EXPECT_NEAR(frame[2 * 480 + 1], 0.5f, 1e-6);
}

TEST(OutputFollow, AStopWaitsForTheFollowUpAndDropsWhatItInstalled) {
    FollowFixture fx;
    auto started = fx.capture.start();
    ASSERT_TRUE(started.has_value());
    fx.host->set_output(fake_audio::device("headphones", true, {2, 48000, SampleFormat::F32}));
    route_changed(*fx.host, "input speakers");
    fx.capture.stop();
    EXPECT_TRUE(fx.host->live().empty());
    EXPECT_EQ(started->mixer.use_count(), 1);
}

}  // namespace
