#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/manual_meeting_source.hpp"
#include "capture_fakes.hpp"
#include "detector/meeting_detector.hpp"
#include "setup/capture_layer.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace {

using namespace std::chrono_literals;
using norvexia_recorder_lib::setup::start_capture_layer;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;
namespace cw = recorder_capture_windows;

// The watcher looks every two seconds; a loaded machine may take much longer.
constexpr auto PATIENCE = 30s;
constexpr std::uint32_t BROWSER = 77;
const std::string TITLE = "Meet \u2013 abc-defg-hij";

std::shared_ptr<capture_fakes::SignalWorld> world_with_a_call() {
    auto world = std::make_shared<capture_fakes::SignalWorld>();
    world->images = {{BROWSER, "/usr/lib/chromium/chromium"}};
    world->windows = {{"Meet \u2013 abc-defg-hij - Chromium", BROWSER, true}};
    return world;
}

bool polls(recorder_core::capture::MeetingSource& source, const std::optional<MeetingSignal>& expected) {
    return testsupport::wait_until([&] { return source.poll() == expected; }, PATIENCE);
}

TEST(CaptureLayerStart, TheMeetingDetectorOnThePlatformsSignalsComesBeforeTheManualSource) {
    auto world = world_with_a_call();
    testsupport::LogCapture logs;
    auto start = start_capture_layer(*capture_fakes::platform(std::nullopt, {"Debian", 0, false}, world));
    ASSERT_TRUE(start.started);
    ASSERT_EQ(start.sources.size(), 2u);
    ASSERT_TRUE(dynamic_cast<cw::detector::MeetingDetector*>(start.sources[0].get()));
    EXPECT_TRUE(dynamic_cast<recorder_core::capture::ManualMeetingSource*>(start.sources[1].get()));
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::info),
              std::vector<std::string>{"sleduji ConsentStore kvůli detekci schůzky (vlastní proces norvexia-recorder)"});

    auto& detector = *start.sources[0];
    EXPECT_TRUE(polls(detector, MeetingSignal{TITLE, MeetingSignalKind::TitleOnly}));
    // The watcher runs on the platform's sessions: the browser's stream reaches the detector.
    {
        std::lock_guard lock(world->mutex);
        world->sessions = {{cw::sessions::SessionState::Active, BROWSER}};
    }
    EXPECT_TRUE(polls(detector, MeetingSignal{TITLE, MeetingSignalKind::TitleAndMic}));
    {
        std::lock_guard lock(world->mutex);
        world->sessions.clear();
    }
    EXPECT_TRUE(polls(detector, MeetingSignal{TITLE, MeetingSignalKind::TitleOnly}));
    // The flag the start action sets is the one the detector reads.
    start.recording_active->store(true);
    EXPECT_EQ(detector.poll(), (MeetingSignal{TITLE, MeetingSignalKind::TitleAndMic}));
}

TEST(CaptureLayerStart, ARefusedLayerHasNoDetectorAndNoWatcher) {
    testsupport::LogCapture logs;
    auto start = start_capture_layer(*capture_fakes::platform(std::nullopt, {"", 9600, false}, world_with_a_call()));
    EXPECT_FALSE(start.started);
    ASSERT_EQ(start.sources.size(), 1u);
    EXPECT_TRUE(dynamic_cast<recorder_core::capture::ManualMeetingSource*>(start.sources[0].get()));
    EXPECT_EQ(start.sink->format()->extension(), "wav");
    EXPECT_TRUE(logs.messages("recorder_capture_windows::registry", spdlog::level::info).empty());
}

// At log-in the program may start before the sound server accepts clients: the layer comes up all the same,
// the meeting signals run from the start, a capture start fails like any other while the server is away,
// and the next one after it came up reaches it.
TEST(CaptureLayerStart, ASoundServerThatIsNotUpYetIsNoRefusal) {
    auto world = world_with_a_call();
    auto platform = capture_fakes::platform("Connection refused", {"Debian", 0, false}, world);
    testsupport::LogCapture logs;
    auto start = start_capture_layer(*platform);
    ASSERT_TRUE(start.started);
    EXPECT_EQ(start.warning, std::nullopt);
    EXPECT_EQ(start.sink->format()->extension(), "ogg");
    EXPECT_TRUE(logs.messages("norvexia_recorder_lib::platform", spdlog::level::err).empty());
    EXPECT_EQ(logs.messages("recorder_capture_windows", spdlog::level::warn),
              std::vector<std::string>{"zvukový server zatím není dostupný (Connection refused) — nahrávání ho najde, až "
                                       "bude"});
    ASSERT_EQ(start.sources.size(), 2u);
    ASSERT_TRUE(dynamic_cast<cw::detector::MeetingDetector*>(start.sources[0].get()));
    EXPECT_TRUE(polls(*start.sources[0], MeetingSignal{TITLE, MeetingSignalKind::TitleOnly}));

    testsupport::TempDir dir;
    auto refused = start.sink->start_segment(dir / "seg-000.ogg");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Mikrofon nelze otevřít: Connection refused");

    std::dynamic_pointer_cast<capture_fakes::FakeSoundSystem>(platform->audio_host)->come_up();
    auto next = start.sink->start_segment(dir / "seg-000.ogg");
    ASSERT_FALSE(next.has_value());
    // This server has no microphone: the start got as far as asking it for one.
    EXPECT_EQ(next.error().display(), "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
}

}  // namespace
