#include <gtest/gtest.h>

#include "capture/tone_sink.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "watchdog/watchdog_logic.hpp"

namespace norvexia_recorder_lib::watchdog {
namespace {

using namespace std::chrono_literals;

TEST(TickCadenceTest, EveryCycleWhileRecordingOtherwiseEveryFourth) {
    TickCadence cadence;
    std::string sent;
    for (bool rec : {false, false, false, false, false, false, true, true, false, false, false, false}) {
        sent += cadence.should_send(rec) ? 'x' : '.';
    }
    EXPECT_EQ(sent, "...x..xx...x");
}

TEST(SilenceWatchTest, ThirtySecondsAtOrBelowThreshold) {
    testsupport::FakeClock clock;
    SilenceWatch watch;
    EXPECT_FALSE(watch.update(true, -60.0f, -60.0f, clock.now()));  // starts counting
    clock.advance(29500ms);
    EXPECT_FALSE(watch.update(true, -60.0f, -120.0f, clock.now()));
    clock.advance(500ms);
    EXPECT_TRUE(watch.update(true, -120.0f, -60.0f, clock.now()));
    EXPECT_FALSE(watch.update(true, -120.0f, -120.0f, clock.now()));  // fired once, starts over
}

TEST(SilenceWatchTest, AnySoundOrIneligibleCycleRestartsTheCount) {
    struct Case {
        const char* name;
        bool eligible;
        float mic;
        float system;
    };
    const Case interruptions[] = {
        {"microphone", true, -59.9f, -120.0f},
        {"system", true, -120.0f, -59.9f},
        {"not armed", false, -120.0f, -120.0f},
    };
    for (const auto& c : interruptions) {
        testsupport::FakeClock clock;
        SilenceWatch watch;
        watch.update(true, -120.0f, -120.0f, clock.now());
        clock.advance(20s);
        EXPECT_FALSE(watch.update(c.eligible, c.mic, c.system, clock.now())) << c.name;
        clock.advance(15s);
        EXPECT_FALSE(watch.update(true, -120.0f, -120.0f, clock.now())) << c.name;
        clock.advance(29s);
        EXPECT_FALSE(watch.update(true, -120.0f, -120.0f, clock.now())) << c.name;
        clock.advance(1s);
        EXPECT_TRUE(watch.update(true, -120.0f, -120.0f, clock.now())) << c.name;
    }
}

TEST(TickPayloadTest, KeysInOrderAndNulls) {
    Tick tick{"recording", "abc", 1500, -12.5f, -std::numeric_limits<float>::infinity(), std::nullopt, false};
    EXPECT_EQ(tick_payload(tick, "pozor").dump(),
              R"({"state":"recording","rec_id":"abc","elapsed_ms":1500,"levels":{"mic_db":-12.5,"system_db":null},"warning":"pozor"})");
    Tick idle{"idle", std::nullopt, 0, -120.0f, -120.0f, std::nullopt, false};
    EXPECT_EQ(tick_payload(idle, std::nullopt).dump(),
              R"({"state":"idle","rec_id":null,"elapsed_ms":0,"levels":{"mic_db":-120.0,"system_db":-120.0},"warning":null})");
}

class SegmentRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = *recorder_core::queue::QueueDb::open(dir_ / "queue.sqlite3");
        recorder_ = std::make_unique<recorder_core::recorder::Recorder>(
            dir_.path(), db_, std::make_unique<recorder_core::capture::ToneSink>(clock_), nullptr, clock_);
    }

    testsupport::TempDir dir_;
    std::shared_ptr<testsupport::FakeClock> clock_ = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<recorder_core::queue::QueueDb> db_;
    std::unique_ptr<recorder_core::recorder::Recorder> recorder_;
    std::mutex mutex_;
};

TEST_F(SegmentRestartTest, RestartOpensTheNextSegment) {
    auto id = recorder_->start(std::nullopt).value();
    clock_->advance(1s);
    EXPECT_TRUE(std::holds_alternative<Resumed>(restart_segment(mutex_, *recorder_)));
    EXPECT_EQ(recorder_->snapshot().state, "recording");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "segments" / id / "seg-000.wav"));
    EXPECT_EQ(std::get<recorder_core::recorder::recorder_state::Recording>(recorder_->state()).segment, 1u);
}

TEST_F(SegmentRestartTest, RetryFindsNothingWhenNotPaused) {
    EXPECT_TRUE(std::holds_alternative<NothingToResume>(retry_resume(mutex_, *recorder_)));
    recorder_->start(std::nullopt).value();
    EXPECT_TRUE(std::holds_alternative<NothingToResume>(retry_resume(mutex_, *recorder_)));
    ASSERT_TRUE(recorder_->pause());
    EXPECT_TRUE(std::holds_alternative<Resumed>(retry_resume(mutex_, *recorder_)));
}

// Between the tick that saw a running recording and the restart, the user may have stopped or paused it:
// the restart then leaves the recorder as it is, without a warning or a failure to report.
TEST_F(SegmentRestartTest, RestartLeavesARecordingStoppedOrPausedMeanwhileAlone) {
    struct Case {
        const char* name;
        bool start;
        bool pause;
    };
    for (const auto& c : {Case{"stopped", false, false}, Case{"paused", true, true}}) {
        SetUp();
        if (c.start) {
            ASSERT_TRUE(recorder_->start(std::nullopt).has_value());
        }
        if (c.pause) {
            ASSERT_TRUE(recorder_->pause());
        }
        const auto before = recorder_->snapshot();
        testsupport::LogCapture logs;
        EXPECT_TRUE(std::holds_alternative<NothingToResume>(restart_segment(mutex_, *recorder_))) << c.name;
        EXPECT_EQ(recorder_->snapshot(), before) << c.name;
        EXPECT_TRUE(logs.messages("norvexia_recorder_lib", spdlog::level::warn).empty()) << c.name;
    }
}

}  // namespace
}  // namespace norvexia_recorder_lib::watchdog
