#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector/meeting_detector.hpp"
#include "support/signal_fakes.hpp"
#include "testsupport/fake_clock.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;
using winwindows::MeetWindow;

const MeetWindow CODE_CALL{"Meet \u2013 abc-defg-hij", "abc-defg-hij", "chrome.exe", true};
const MeetWindow OTHER_CODE_CALL{"Meet \u2013 xyz-wxyz-xyz", "xyz-wxyz-xyz", "chrome.exe", true};
const MeetWindow NAMED_CALL{"Meet \u2013 Weekly sync", std::nullopt, "firefox.exe", true};
const MeetWindow HIDDEN_CALL{"Meet \u2013 Hidden one", std::nullopt, "msedge.exe", false};

std::optional<MeetingSignal> title_and_mic(const MeetWindow& w) { return MeetingSignal{w.title, MeetingSignalKind::TitleAndMic}; }
std::optional<MeetingSignal> title_only(const MeetWindow& w) { return MeetingSignal{w.title, MeetingSignalKind::TitleOnly}; }
const std::optional<MeetingSignal> MIC_ONLY = MeetingSignal{std::nullopt, MeetingSignalKind::MicOnly};

class DetectorTest : public ::testing::Test {
protected:
    DetectorTest()
        : detector(std::make_unique<signal_fakes::FakeMicUsers>(users),
                   std::make_unique<signal_fakes::FakeTitles>(script), assume, clock) {}

    void windows(std::vector<MeetWindow> listed) { script->next.windows = std::move(listed); }
    void mic(std::vector<std::string> apps, bool unidentified = false) { *users = {std::move(apps), unidentified}; }
    // Moves the clock on and polls, as the detection loop does every two seconds.
    std::optional<MeetingSignal> poll_after(std::chrono::milliseconds wait) {
        clock->advance(wait);
        return detector.poll();
    }

    std::shared_ptr<registry::MicUsers> users = std::make_shared<registry::MicUsers>();
    std::shared_ptr<signal_fakes::TitlesScript> script = std::make_shared<signal_fakes::TitlesScript>();
    std::shared_ptr<std::atomic<bool>> assume = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    detector::MeetingDetector detector;
};

TEST_F(DetectorTest, TheFirstPollAlwaysScans) {
    mic({});
    EXPECT_EQ(detector.poll(), std::nullopt);
    EXPECT_EQ(script->scans, 1);
}

TEST_F(DetectorTest, RescansAreFiveSecondsApartWhileNothingUsesTheMicrophone) {
    detector.poll();
    std::vector<int> scans;
    for (int i = 0; i < 6; ++i) {
        poll_after(1s);
        scans.push_back(script->scans);
    }
    EXPECT_EQ(scans, (std::vector<int>{1, 1, 1, 1, 2, 2}));
}

TEST_F(DetectorTest, RescansAreTwoSecondsApartWhileTheMicrophoneIsInUse) {
    struct Case {
        const char* what;
        std::vector<std::string> apps;
        bool unidentified;
        bool assumed;
    };
    for (const auto& c : std::vector<Case>{{"a browser", {"chrome.exe"}, false, false},
                                           {"another application", {"zoom.exe"}, false, false},
                                           {"an unidentified session", {}, true, false},
                                           {"a running recording", {}, false, true}}) {
        auto script_of_case = std::make_shared<signal_fakes::TitlesScript>();
        auto users_of_case = std::make_shared<registry::MicUsers>(registry::MicUsers{c.apps, c.unidentified});
        auto assume_of_case = std::make_shared<std::atomic<bool>>(c.assumed);
        detector::MeetingDetector d(std::make_unique<signal_fakes::FakeMicUsers>(users_of_case),
                                    std::make_unique<signal_fakes::FakeTitles>(script_of_case), assume_of_case, clock);
        d.poll();
        std::vector<int> scans;
        for (int i = 0; i < 4; ++i) {
            clock->advance(1s);
            d.poll();
            scans.push_back(script_of_case->scans);
        }
        EXPECT_EQ(scans, (std::vector<int>{1, 2, 2, 3})) << c.what;
    }
}

TEST_F(DetectorTest, ABrowserUsingTheMicrophoneWithoutAMeetWindowIsMicOnly) {
    mic({"chromium", "firefox.exe"});
    EXPECT_EQ(detector.poll(), MIC_ONLY);
    EXPECT_EQ(poll_after(2s), MIC_ONLY);
    mic({"zoom.exe"});
    EXPECT_EQ(poll_after(2s), std::nullopt);
    mic({}, true);
    EXPECT_EQ(poll_after(2s), std::nullopt);
    assume->store(true);
    EXPECT_EQ(poll_after(2s), std::nullopt);
}

TEST_F(DetectorTest, AVisibleMeetWindowWithABrowserOnTheMicrophoneIsTitleAndMicAtOnce) {
    windows({CODE_CALL});
    mic({"chrome.exe"});
    EXPECT_EQ(detector.poll(), title_and_mic(CODE_CALL));
}

TEST_F(DetectorTest, AVisibleMeetWindowAloneBecomesTitleAndMicAfterThirtyStableSeconds) {
    windows({CODE_CALL});
    std::vector<std::optional<MeetingSignal>> seen{detector.poll()};
    for (int i = 0; i < 15; ++i) seen.push_back(poll_after(2s));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i < 15 ? title_only(CODE_CALL) : title_and_mic(CODE_CALL)) << "poll at " << 2 * i << " s";
    }
}

TEST_F(DetectorTest, AnotherMeetingCodeStartsTheThirtySecondsAgain) {
    mic({"zoom.exe"});  // no browser, but every poll rescans
    windows({CODE_CALL});
    detector.poll();
    for (int i = 0; i < 14; ++i) poll_after(2s);  // 28 s
    windows({OTHER_CODE_CALL});
    EXPECT_EQ(poll_after(2s), title_only(OTHER_CODE_CALL));  // 30 s: the new code is first seen now
    for (int i = 0; i < 14; ++i) EXPECT_EQ(poll_after(2s), title_only(OTHER_CODE_CALL));
    EXPECT_EQ(poll_after(2s), title_and_mic(OTHER_CODE_CALL));
}

TEST_F(DetectorTest, ACallWithoutACodeIsKeyedByItsTitle) {
    mic({"zoom.exe"});  // no browser, but every poll rescans
    windows({NAMED_CALL});
    detector.poll();
    for (int i = 0; i < 10; ++i) poll_after(2s);
    const MeetWindow renamed{"Meet \u2013 Weekly sync (2)", std::nullopt, "firefox.exe", true};
    windows({renamed});
    for (int i = 0; i < 15; ++i) EXPECT_EQ(poll_after(2s), title_only(renamed));
    EXPECT_EQ(poll_after(2s), title_and_mic(renamed));
}

TEST_F(DetectorTest, APollWithoutAVisibleCandidateForgetsTheKey) {
    windows({CODE_CALL});
    detector.poll();
    for (int i = 0; i < 10; ++i) poll_after(2s);
    windows({});
    EXPECT_EQ(poll_after(5s), std::nullopt);
    windows({CODE_CALL});
    EXPECT_EQ(poll_after(5s), title_only(CODE_CALL));
    for (int i = 0; i < 14; ++i) EXPECT_EQ(poll_after(2s), title_only(CODE_CALL));
    EXPECT_EQ(poll_after(2s), title_and_mic(CODE_CALL));
}

TEST_F(DetectorTest, OnlyHiddenMeetWindowsGiveTitleOnlyWhateverTheMicrophone) {
    windows({HIDDEN_CALL});
    mic({"msedge.exe"});
    EXPECT_EQ(detector.poll(), title_only(HIDDEN_CALL));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(poll_after(2s), title_only(HIDDEN_CALL));
    assume->store(true);
    EXPECT_EQ(poll_after(2s), title_and_mic(HIDDEN_CALL));
}

TEST_F(DetectorTest, ARunningRecordingMakesEveryCandidateTitleAndMic) {
    assume->store(true);
    windows({NAMED_CALL});
    EXPECT_EQ(detector.poll(), title_and_mic(NAMED_CALL));
    assume->store(false);
    EXPECT_EQ(poll_after(2s), title_only(NAMED_CALL));
}

TEST_F(DetectorTest, TheFirstVisibleWindowIsTheCandidate) {
    windows({HIDDEN_CALL, NAMED_CALL, CODE_CALL});
    EXPECT_EQ(detector.poll(), title_only(NAMED_CALL));
    windows({HIDDEN_CALL, {"Meet \u2013 Second hidden", std::nullopt, "chrome.exe", false}});
    EXPECT_EQ(poll_after(5s), title_only(HIDDEN_CALL));
}

TEST_F(DetectorTest, PollsBetweenRescansReportTheCachedCandidateWithTheCurrentMicrophone) {
    windows({CODE_CALL});
    EXPECT_EQ(detector.poll(), title_only(CODE_CALL));
    windows({});  // not seen until the next rescan
    mic({"chrome.exe"});
    EXPECT_EQ(poll_after(1s), title_and_mic(CODE_CALL));
    mic({});
    EXPECT_EQ(poll_after(1s), title_only(CODE_CALL));
    EXPECT_EQ(script->scans, 1);
}

}  // namespace
