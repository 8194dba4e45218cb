#include <gtest/gtest.h>

#include "actions/actions.hpp"
#include "capture/manual_meeting_source.hpp"
#include "command_fixture.hpp"
#include "detection/detection_loop.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"

namespace {

namespace lib = norvexia_recorder_lib;
using namespace std::chrono_literals;
using lib::detection::DetectionContext;
using lib::detection::MeetingDetection;
using lib::state::AutoMode;
using recorder_core::capture::ManualMeetingSource;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

constexpr const char* kTarget = "norvexia_recorder_lib::detection";
const std::string kTitle = "Meet – Porada týmu";
const MeetingSignal kTitled{kTitle, MeetingSignalKind::TitleAndMic};
const MeetingSignal kMicOnly{std::nullopt, MeetingSignalKind::MicOnly};
const MeetingSignal kTitleOnly{kTitle, MeetingSignalKind::TitleOnly};
const std::pair<std::string, std::string> kStartedNotice{"● Nahrávám schůzku",
                                                         "Zrušit můžeš v Norvexia Recorder (tray menu)."};
constexpr const char* kUpdateText = "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu.";

// A source that notes when it was asked and gives what the test put in it.
class NotingSource final : public recorder_core::capture::MeetingSource {
public:
    explicit NotingSource(std::shared_ptr<const recorder_core::Clock> clock) : clock_(std::move(clock)) {}
    std::optional<MeetingSignal> poll() override {
        asked.push_back(clock_->now());
        return signal;
    }
    std::optional<MeetingSignal> signal;
    std::vector<recorder_core::Clock::Instant> asked;

private:
    std::shared_ptr<const recorder_core::Clock> clock_;
};

// Meeting detection over the real application state (queue database, recorder over the tone sink, the
// ask commands) behind a fake shell, on a fake clock, its one source scripted by the test.
struct DetectionRig {
    command_fixture::CommandFixture f;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<ManualMeetingSource::Slot> slot = std::make_shared<ManualMeetingSource::Slot>();
    std::unique_ptr<MeetingDetection> detection;

    explicit DetectionRig(AutoMode mode, bool paired = true) {
        DetectionContext context;
        context.app = &f.shell();
        context.sources.push_back(std::make_unique<ManualMeetingSource>(slot));
        context.clock = clock;
        detection = std::make_unique<MeetingDetection>(std::move(context));
        if (paired) f.app.pair("device-token");
        set_mode(mode);
    }

    void set_mode(AutoMode mode) {
        std::lock_guard lock(f.state().auto_mode_mutex);
        f.state().auto_mode = mode;
    }

    // `cycles` cycles in which the source reports `signal`; the shell's main thread runs after each.
    void see(const std::optional<MeetingSignal>& signal, int cycles = 1) {
        {
            std::lock_guard lock(slot->mutex);
            slot->signal = signal;
        }
        for (int i = 0; i < cycles; ++i) {
            ASSERT_TRUE(detection->cycle());
            f.shell().drain();
        }
    }
    // The silent cycles after which a meeting is over: the first notes the time, the ninth is 16 s later.
    void silence_until_the_end() { see(std::nullopt, 9); }

    recorder_core::recorder::RecorderSnapshot snapshot() {
        std::lock_guard lock(f.state().recorder_mutex);
        return f.state().recorder->snapshot();
    }
    std::optional<std::string> problem_text() { return f.state().status_snapshot().problem_text; }
    bool ask_open() {
        f.shell().drain();
        return f.shell().window("ask") != nullptr;
    }
    std::optional<std::string> pending_ask() {
        std::lock_guard lock(f.state().pending_ask_mutex);
        return f.state().pending_ask_title;
    }
    std::string queued_state(const std::string& id) { return f.state().db->get_recording(id).value()->state; }
};

struct FirstSignal {
    const char* name;
    AutoMode mode;
    bool paired;
    bool quitting;
    MeetingSignal signal;
    // What follows.
    bool records;
    std::optional<std::string> title_hint;
    bool silence_armed;
    bool asks;
    std::optional<std::string> pending_title;
    std::vector<std::string> info_logs;
};

void PrintTo(const FirstSignal& c, std::ostream* os) { *os << c.name; }

class FirstSignals : public testing::TestWithParam<FirstSignal> {};

TEST_P(FirstSignals, AreHandledByTheModeAndTheGuards) {
    const auto& c = GetParam();
    testsupport::LogCapture logs;
    DetectionRig d(c.mode, c.paired);
    d.f.state().quitting.store(c.quitting);
    d.see(c.signal);

    const auto snapshot = d.snapshot();
    ASSERT_EQ(snapshot.rec_id.has_value(), c.records);
    if (c.records) {
        EXPECT_EQ(d.f.state().db->get_recording(*snapshot.rec_id).value()->title_hint, c.title_hint);
        EXPECT_TRUE(d.f.state().auto_started.load());
        EXPECT_EQ(d.f.state().silence_armed.load(), c.silence_armed);
        EXPECT_EQ(d.f.app.notifier->shown(), (std::vector{kStartedNotice}));
    } else {
        EXPECT_FALSE(d.f.state().auto_started.load());
        EXPECT_TRUE(d.f.app.notifier->shown().empty());
    }
    EXPECT_EQ(d.ask_open(), c.asks);
    if (c.asks) {
        const auto created = d.f.shell().created_windows();
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].url, "ask.html");
        EXPECT_EQ(d.pending_ask(), c.pending_title);
    }
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::info), c.info_logs);

    // The meeting is dealt with: more signals of it change nothing.
    d.see(kTitled, 3);
    d.see(kMicOnly, 3);
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::info), c.info_logs);
    EXPECT_EQ(d.snapshot().rec_id, snapshot.rec_id);
    EXPECT_EQ(d.f.shell().created_windows().size(), c.asks ? 1u : 0u);
}

const std::string kTitledLog = "detekce: schůzka " + kTitle + " (TitleAndMic)";
const std::string kMicLog = "detekce: schůzka bez titulku (MicOnly)";

INSTANTIATE_TEST_SUITE_P(
    MeetingDetectionLoop, FirstSignals,
    testing::Values(
        FirstSignal{"AutoRecordsWithTheTitle", AutoMode::Auto, true, false, kTitled, true, kTitle, false, false,
                    std::nullopt, {kTitledLog}},
        FirstSignal{"AutoRecordsAMicrophoneOnlyMeetingArmedForSilence", AutoMode::Auto, true, false, kMicOnly, true,
                    std::nullopt, true, false, std::nullopt, {kMicLog}},
        FirstSignal{"AskOpensTheWindowWithTheTitle", AutoMode::Ask, true, false, kTitled, false, std::nullopt, false,
                    true, kTitle, {kTitledLog}},
        FirstSignal{"AskWithoutATitleLeavesTheFallbackLabel", AutoMode::Ask, true, false, kMicOnly, false,
                    std::nullopt, false, true, std::nullopt, {kMicLog}},
        FirstSignal{"OffOnlyLogs", AutoMode::Off, true, false, kTitled, false, std::nullopt, false, false,
                    std::nullopt, {kTitledLog}},
        FirstSignal{"UnpairedNeitherRecordsNorAsks", AutoMode::Ask, false, false, kTitled, false, std::nullopt,
                    false, false, std::nullopt,
                    {kTitledLog, "detekce: zařízení není spárováno, nahrávání nezačíná"}},
        FirstSignal{"QuittingNeitherRecordsNorAsks", AutoMode::Auto, true, true, kMicOnly, false, std::nullopt,
                    false, false, std::nullopt, {kMicLog, "detekce: aplikace se ukončuje, nahrávání nezačíná"}}),
    [](const testing::TestParamInfo<FirstSignal>& info) { return info.param.name; });

TEST(MeetingDetectionLoop, AWindowTitleAloneNeverRecordsAndItsEndIsOnlyLogged) {
    testsupport::LogCapture logs;
    DetectionRig d(AutoMode::Auto);
    d.see(kTitleOnly, 20);
    d.silence_until_the_end();
    EXPECT_FALSE(d.snapshot().rec_id);
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::info), (std::vector<std::string>{"detekce: schůzka skončila"}));
}

TEST(MeetingDetectionLoop, TheEndOfTheMeetingStopsTheRecordingDetectionStarted) {
    testsupport::LogCapture logs;
    DetectionRig d(AutoMode::Auto);
    d.see(kMicOnly);
    const auto id = *d.snapshot().rec_id;
    d.see(std::nullopt, 8);
    d.see(kTitleOnly);  // a title alone keeps the meeting going
    d.see(std::nullopt, 8);
    EXPECT_EQ(d.snapshot().state, "recording");

    d.see(std::nullopt);
    EXPECT_EQ(d.snapshot().state, "idle");
    EXPECT_EQ(d.queued_state(id), "queued");
    EXPECT_FALSE(d.f.state().auto_started.load());
    EXPECT_FALSE(d.f.state().silence_armed.load());
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::info),
              (std::vector<std::string>{kMicLog, "detekce: schůzka skončila", "nahrávka " + id + " zařazena do fronty"}));
}

TEST(MeetingDetectionLoop, ARecordingTheUserStartedIsNeitherDoubledNorStopped) {
    testsupport::LogCapture logs;
    DetectionRig d(AutoMode::Auto);
    const auto id = lib::actions::start(d.f.state(), std::nullopt);
    ASSERT_TRUE(id) << id.error();
    d.see(kTitled);
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::debug),
              (std::vector<std::string>{"detekce: už se nahrává (nebo zpracovávám), signál ignorován"}));
    d.silence_until_the_end();
    EXPECT_EQ(d.snapshot().rec_id, *id);
    EXPECT_EQ(d.snapshot().state, "recording");

    // In the next meeting detection records, the user stops that and starts one of their own: the meeting's
    // end leaves the user's alone.
    ASSERT_TRUE(lib::actions::stop(d.f.state()));
    d.see(kTitled);
    ASSERT_TRUE(d.f.state().auto_started.load());
    ASSERT_TRUE(lib::actions::stop(d.f.state()));
    const auto own = lib::actions::start(d.f.state(), std::nullopt);
    ASSERT_TRUE(own);
    d.silence_until_the_end();
    EXPECT_EQ(d.snapshot().rec_id, *own);
}

TEST(MeetingDetectionLoop, AnAcceptedAskRecordsAndTheMeetingsEndStopsIt) {
    DetectionRig d(AutoMode::Ask);
    d.see(kTitled);
    ASSERT_TRUE(d.ask_open());
    const auto accepted = d.f.call("ask_accept");
    ASSERT_TRUE(accepted.resolved()) << accepted;
    const auto id = accepted.value().get<std::string>();
    EXPECT_EQ(d.f.state().db->get_recording(id).value()->title_hint, kTitle);
    EXPECT_FALSE(d.ask_open());
    d.silence_until_the_end();
    EXPECT_EQ(d.queued_state(id), "queued");
}

TEST(MeetingDetectionLoop, AnUnansweredAskClosesWithTheMeetingAndTheNextMeetingAsksAgain) {
    DetectionRig d(AutoMode::Ask);
    d.see(kTitled);
    ASSERT_TRUE(d.ask_open());
    d.silence_until_the_end();
    EXPECT_FALSE(d.ask_open());
    EXPECT_EQ(d.pending_ask(), std::nullopt);
    EXPECT_FALSE(d.snapshot().rec_id);

    d.see(kMicOnly);
    EXPECT_TRUE(d.ask_open());
    EXPECT_EQ(d.f.shell().created_windows().size(), 2u);
}

TEST(MeetingDetectionLoop, ADismissedAskIsNotAskedAgainInTheSameMeeting) {
    DetectionRig d(AutoMode::Ask);
    d.see(kTitled);
    ASSERT_TRUE(d.f.call("ask_dismiss").resolved());
    EXPECT_FALSE(d.ask_open());
    d.see(kTitled, 5);
    EXPECT_FALSE(d.ask_open());
    EXPECT_FALSE(d.snapshot().rec_id);
}

TEST(MeetingDetectionLoop, AnAskWindowThatCannotBeBuiltIsLoggedAndNotRetried) {
    testsupport::LogCapture logs;
    DetectionRig d(AutoMode::Ask);
    d.f.shell().fail_window_creation("displej není k dispozici");
    d.see(kTitled, 3);
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::warn),
              (std::vector<std::string>{"okno dotazu nelze otevřít: displej není k dispozici"}));
    EXPECT_EQ(d.pending_ask(), kTitle);
    d.silence_until_the_end();
    EXPECT_EQ(d.pending_ask(), std::nullopt);
}

TEST(MeetingDetectionLoop, AFailingAutomaticStartIsTriedOnThreeSignalsAndShown) {
    testsupport::LogCapture logs;
    DetectionRig d(AutoMode::Auto);
    d.f.state().update_installing.store(true);
    d.see(kTitled, 2);
    d.see(kTitleOnly, 2);  // titles alone are no attempts
    d.see(kMicOnly, 4);
    const auto warning = std::string("auto-start nahrávání selhal: ") + kUpdateText;
    EXPECT_EQ(logs.messages(kTarget, spdlog::level::warn), (std::vector<std::string>(3, warning)));
    EXPECT_EQ(d.problem_text(), std::string("Schůzku se nepodařilo začít nahrávat: ") + kUpdateText);
    EXPECT_FALSE(d.snapshot().rec_id);
    EXPECT_TRUE(d.f.app.notifier->shown().empty());
}

TEST(MeetingDetectionLoop, TheModeIsReadAtEveryHandlingAndASuccessClearsTheProblem) {
    DetectionRig d(AutoMode::Auto);
    d.f.state().update_installing.store(true);
    d.see(kTitled);
    ASSERT_TRUE(d.problem_text());
    d.set_mode(AutoMode::Ask);
    d.see(kTitled);
    EXPECT_TRUE(d.ask_open());

    // In another meeting the start succeeds and the problem goes.
    d.silence_until_the_end();
    d.f.state().update_installing.store(false);
    d.set_mode(AutoMode::Auto);
    d.see(kTitled);
    ASSERT_TRUE(d.snapshot().rec_id);
    EXPECT_EQ(d.problem_text(), std::nullopt);
}

TEST(MeetingDetectionLoop, SourcesAreAskedInOrderAfterTheSleepUntilOneAnswers) {
    DetectionRig d(AutoMode::Off);
    auto first = std::make_unique<NotingSource>(d.clock);
    auto second = std::make_unique<NotingSource>(d.clock);
    auto* a = first.get();
    auto* b = second.get();
    DetectionContext context;
    context.app = &d.f.shell();
    context.sources.push_back(std::move(first));
    context.sources.push_back(std::move(second));
    context.clock = d.clock;
    MeetingDetection detection(std::move(context));

    const auto begun = d.clock->now();
    ASSERT_TRUE(detection.cycle());
    ASSERT_EQ(a->asked.size(), 1u);
    EXPECT_EQ(a->asked[0] - begun, 2s);
    EXPECT_EQ(b->asked.size(), 1u);

    a->signal = kTitled;
    ASSERT_TRUE(detection.cycle());
    EXPECT_EQ(a->asked.size(), 2u);
    EXPECT_EQ(b->asked.size(), 1u);
    EXPECT_TRUE(detection.tracker().meeting());
}

TEST(MeetingDetectionLoop, EndsWithTheProgramWithoutAskingTheSources) {
    DetectionRig d(AutoMode::Auto);
    {
        std::lock_guard lock(d.slot->mutex);
        d.slot->signal = kTitled;
    }
    d.f.state().exiting.raise();
    EXPECT_FALSE(d.detection->cycle());
    EXPECT_FALSE(d.detection->tracker().meeting());
}

}  // namespace
