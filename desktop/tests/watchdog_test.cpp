#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "actions/actions.hpp"
#include "app_fixture.hpp"
#include "testsupport/log_capture.hpp"
#include "watchdog/watchdog.hpp"

namespace {

using namespace app_fixture;
using namespace std::chrono_literals;

// A clock whose sleeps last until the test lets the next watchdog cycle run; each sleep moves both clocks
// on by the time slept, and the wall clock can jump alone, as after the computer slept.
class StepClock final : public recorder_core::Clock {
public:
    Instant now() const override {
        std::lock_guard lock(mutex_);
        return Instant(std::chrono::hours(1)) + mono_;
    }
    WallTime wall_now() const override {
        std::lock_guard lock(mutex_);
        return WallTime(std::chrono::seconds(1'800'000'000)) +
               std::chrono::duration_cast<WallTime::duration>(wall_);
    }
    void sleep_for(std::chrono::nanoseconds d) const override {
        std::unique_lock lock(mutex_);
        mono_ += d;
        wall_ += d;
        const int mine = ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return allowed_ >= mine; });
    }

    // Lets one cycle run and waits until it is done, i.e. the loop sleeps again.
    void cycle() {
        std::unique_lock lock(mutex_);
        ++allowed_;
        cv_.notify_all();
        cv_.wait_for(lock, 10s, [&] { return entered_ > allowed_; });
    }
    void wait_first_sleep() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return entered_ >= 1; });
    }
    void jump_wall(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        wall_ += d;
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        allowed_ = 1'000'000;
        cv_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::chrono::nanoseconds mono_{0};
    mutable std::chrono::nanoseconds wall_{0};
    mutable int entered_ = 0;
    int allowed_ = 0;
};

// A tone sink whose levels, writer failure and segment starts the test controls.
class ScriptedSink final : public recorder_core::capture::SegmentSink {
public:
    struct Script {
        std::mutex mutex;
        recorder_core::capture::Levels levels{-20.0f, -30.0f};
        bool writer_failed = false;
        bool fail_start = false;
        int starts = 0;
    };

    ScriptedSink(std::shared_ptr<const recorder_core::Clock> clock, std::shared_ptr<Script> script)
        : tone_(std::move(clock)), script_(std::move(script)) {}

    std::expected<void, recorder_core::PlatformError> start_segment(const std::filesystem::path& path) override {
        std::lock_guard lock(script_->mutex);
        ++script_->starts;
        if (script_->fail_start) return std::unexpected(recorder_core::PlatformError::state("mikrofon zmizel"));
        script_->writer_failed = false;
        return tone_.start_segment(path);
    }
    std::expected<void, recorder_core::PlatformError> finish_segment() override { return tone_.finish_segment(); }
    recorder_core::capture::Levels levels() const override {
        std::lock_guard lock(script_->mutex);
        return script_->levels;
    }
    std::shared_ptr<const recorder_core::capture::SegmentFormat> format() const override { return tone_.format(); }
    std::optional<std::string> problem() const override { return std::nullopt; }
    bool writer_failed() const override {
        std::lock_guard lock(script_->mutex);
        return script_->writer_failed;
    }

private:
    recorder_core::capture::ToneSink tone_;
    std::shared_ptr<Script> script_;
};

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        f_.state->recorder = std::make_unique<recorder_core::recorder::Recorder>(
            f_.state->data_dir, f_.state->db, std::make_unique<ScriptedSink>(clock_, script_),
            lib::events::make_event_sink(*f_.shell), clock_);
        thread_ = std::thread([this] { lib::watchdog::run_recorder_watchdog(*f_.shell, clock_); });
        clock_->wait_first_sleep();
    }
    void TearDown() override {
        f_.state->quitting.store(true);
        clock_->release_all();
        thread_.join();
        // A stop after silence runs on a thread of its own, which may still be reporting to the shell.
        app_fixture::wait_for_workers(*f_.state);
    }

    std::vector<nlohmann::ordered_json> ticks() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [event, payload] : f_.shell->emitted()) {
            if (event == "recorder-tick") out.push_back(payload);
        }
        return out;
    }
    void cycles(int n) {
        for (int i = 0; i < n; ++i) clock_->cycle();
    }
    void set(const std::function<void(ScriptedSink::Script&)>& change) {
        std::lock_guard lock(script_->mutex);
        change(*script_);
    }
    // A running recording whose open segment is lost while new segments cannot be started, seen by one cycle.
    void record_then_lose_the_segment_with_restarts_failing() {
        lib::actions::start(*f_.state, std::nullopt).value();
        cycles(1);
        set([](auto& s) {
            s.writer_failed = true;
            s.fail_start = true;
        });
        cycles(1);
    }
    int starts() {
        std::lock_guard lock(script_->mutex);
        return script_->starts;
    }

    AppFixture f_;
    std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
    std::shared_ptr<ScriptedSink::Script> script_ = std::make_shared<ScriptedSink::Script>();
    std::thread thread_;
};

TEST_F(WatchdogTest, TicksEveryFourthCycleWhenIdleAndEveryCycleWhileRecording) {
    cycles(8);
    ASSERT_EQ(ticks().size(), 2u);
    EXPECT_EQ(ticks()[0].dump(),
              R"({"state":"idle","rec_id":null,"elapsed_ms":0,"levels":{"mic_db":-20.0,"system_db":-30.0},"warning":null})");
    auto id = lib::actions::start(*f_.state, std::nullopt).value();
    cycles(3);
    ASSERT_EQ(ticks().size(), 5u);
    EXPECT_EQ(ticks()[4]["rec_id"], id);
    EXPECT_EQ(ticks()[4]["elapsed_ms"], 1000);  // started just before the cycle, then two sleeps
    EXPECT_EQ(f_.state->status_snapshot().elapsed_ms, 1000);
    EXPECT_EQ(f_.state->status_snapshot().state_text, "recording");
}

TEST_F(WatchdogTest, BusyRecorderTicksFromTheStatusCopy) {
    lib::actions::start(*f_.state, std::nullopt).value();
    cycles(1);
    {
        std::lock_guard busy(f_.state->recorder_mutex);
        cycles(4);  // no rec_id, so only every fourth cycle sends
    }
    const auto last = ticks().back();
    EXPECT_EQ(last["state"], "recording");
    EXPECT_TRUE(last["rec_id"].is_null());
    EXPECT_EQ(last["levels"]["mic_db"], -120.0);
    EXPECT_EQ(last["levels"]["system_db"], -120.0);
}

TEST_F(WatchdogTest, WakeAfterTwentySecondsStartsANewSegment) {
    testsupport::LogCapture logs;
    lib::actions::start(*f_.state, std::nullopt).value();
    cycles(1);
    clock_->jump_wall(19'499ms);  // a gap of 19 999 ms
    cycles(1);
    EXPECT_EQ(starts(), 1);
    clock_->jump_wall(19'500ms);  // a gap of 20 000 ms
    cycles(1);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::info),
              (std::vector<std::string>{"probuzení po 20 s — nový segment", "nahrávání po probuzení pokračuje"}));
    EXPECT_TRUE(f_.notifier->shown().empty());
}

TEST_F(WatchdogTest, WakeWhoseNewSegmentFailsIsReportedOnce) {
    testsupport::LogCapture logs;
    lib::actions::start(*f_.state, std::nullopt).value();
    cycles(1);
    set([](auto& s) { s.fail_start = true; });
    clock_->jump_wall(20'000ms);
    cycles(2);  // the wake, then one retry
    EXPECT_EQ(starts(), 3);
    const auto status = f_.state->status_snapshot();
    EXPECT_TRUE(status.problem);
    EXPECT_EQ(status.problem_text, "Po probuzení nelze pokračovat v nahrávání: mikrofon zmizel Zkouším dál…");
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"Nahrávání se přerušilo", "Po probuzení se nepodařilo pokračovat. Zkouším to dál — zkontroluj mikrofon."},
    };
    EXPECT_EQ(f_.notifier->shown(), shown);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::warn).front(),
              "nelze pokračovat v nahrávání (Wake): mikrofon zmizel");
}

TEST_F(WatchdogTest, WakeWhilePausedChangesNothing) {
    lib::actions::start(*f_.state, std::nullopt).value();
    ASSERT_TRUE(lib::actions::pause(*f_.state));
    clock_->jump_wall(60'000ms);
    cycles(1);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(recorder_snapshot(*f_.state).state, "paused");
}

TEST_F(WatchdogTest, LostSegmentIsContinuedAndFailuresAreRetriedEveryCycle) {
    testsupport::LogCapture logs;
    record_then_lose_the_segment_with_restarts_failing();
    EXPECT_EQ(recorder_snapshot(*f_.state).state, "paused");
    auto status = f_.state->status_snapshot();
    EXPECT_TRUE(status.problem);
    EXPECT_EQ(status.problem_text, "Nahrávání se přerušilo a nepodařilo se pokračovat: mikrofon zmizel Zkouším dál…");
    cycles(2);  // retried, still failing: no second notification
    EXPECT_EQ(starts(), 4);
    set([](auto& s) { s.fail_start = false; });
    cycles(1);
    EXPECT_EQ(starts(), 5);
    EXPECT_EQ(recorder_snapshot(*f_.state).state, "recording");
    status = f_.state->status_snapshot();
    EXPECT_FALSE(status.problem);
    EXPECT_FALSE(status.problem_text.has_value());
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"Nahrávání se přerušilo", "Nahrávání se přerušilo a nejde na něj navázat. Zkouším to dál — zkontroluj "
                                   "mikrofon a místo na disku."},
        {"Nahrávání pokračuje", "Mikrofon je zpátky, nahrávám."},
    };
    EXPECT_EQ(f_.notifier->shown(), shown);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::warn).front(),
              "nahrávací vrstva ztratila otevřený segment — pokračuji novým");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::warn).at(1),
              "nelze pokračovat v nahrávání (CaptureLost): mikrofon zmizel");
}

TEST_F(WatchdogTest, StoppedWhileARetryWaitsClearsOnlyTheProblemText) {
    record_then_lose_the_segment_with_restarts_failing();
    ASSERT_TRUE(lib::actions::stop(*f_.state).has_value());
    {
        std::lock_guard lock(f_.state->ui_status_mutex);
        // The stop's own status change already cleared the text; put both back to see what the retry that
        // finds nothing to resume clears.
        f_.state->ui_status.problem = true;
        f_.state->ui_status.problem_text = "Nahrávání se přerušilo a nepodařilo se pokračovat: mikrofon zmizel";
    }
    cycles(1);
    const auto status = f_.state->status_snapshot();
    EXPECT_FALSE(status.problem_text.has_value());
    EXPECT_TRUE(status.problem);
}

TEST_F(WatchdogTest, ArmedRecordingStopsAfterThirtySecondsOfSilence) {
    testsupport::LogCapture logs;
    auto id = lib::actions::start(*f_.state, std::nullopt).value();
    f_.state->silence_armed.store(true);
    set([](auto& s) { s.levels = {-60.0f, -60.0f}; });
    cycles(30);  // silence from the first of these cycles: 14.5 s so far
    set([](auto& s) { s.levels = {-59.9f, -80.0f}; });
    cycles(1);  // a word: the count starts over
    set([](auto& s) { s.levels = {-60.0f, -120.0f}; });
    cycles(60);  // 29.5 s of silence
    EXPECT_EQ(recorder_snapshot(*f_.state).state, "recording");
    cycles(1);  // 30 s
    for (int i = 0; i < 200 && recorder_snapshot(*f_.state).state != "idle"; ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 200 && f_.notifier->shown().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(f_.state->db->get_recording(id).value()->state, "queued");
    EXPECT_FALSE(f_.state->silence_armed.load());
    EXPECT_EQ(f_.notifier->shown(), (std::vector<std::pair<std::string, std::string>>{
                                        {"Nahrávání ukončeno",
                                         "Půl minuty bylo ticho na mikrofonu i na zvuku systému, takže jsem nahrávku "
                                         "uzavřel a odesílám ji."}}));
    const auto info = logs.messages("norvexia_recorder_lib", spdlog::level::info);
    EXPECT_NE(std::find(info.begin(), info.end(), "30 s ticha na obou kanálech — ukončuji nahrávání"),
              info.end());
}

TEST_F(WatchdogTest, RecordingStartedByTheUserIsNeverStoppedForSilence) {
    lib::actions::start(*f_.state, std::nullopt).value();
    set([](auto& s) { s.levels = {-120.0f, -120.0f}; });
    cycles(130);
    EXPECT_EQ(recorder_snapshot(*f_.state).state, "recording");
}

TEST_F(WatchdogTest, EndsWhenTheProgramQuits) {
    f_.state->quitting.store(true);
    clock_->release_all();
    thread_.join();  // a watchdog that kept running would hang here
    thread_ = std::thread([] {});
}

}  // namespace
