#include <gtest/gtest.h>

#include <string>

#include "detection/meeting_tracker.hpp"

namespace {

using namespace std::chrono_literals;
using norvexia_recorder_lib::detection::Handling;
using norvexia_recorder_lib::detection::MeetingStep;
using norvexia_recorder_lib::detection::MeetingTracker;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

// One cycle every two seconds. Signals: 'A' title and microphone, 'M' microphone only, 'T' title only,
// '-' nothing. Steps: 'H' handle, 'E' end of the meeting, '.' nothing.
struct Script {
    const char* name;
    std::string signals;
    bool starts_fail;
    std::string steps;
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

std::optional<MeetingSignal> signal_of(char c) {
    switch (c) {
    case 'A':
        return MeetingSignal{"Meet – Porada", MeetingSignalKind::TitleAndMic};
    case 'M':
        return MeetingSignal{std::nullopt, MeetingSignalKind::MicOnly};
    case 'T':
        return MeetingSignal{"Meet – Porada", MeetingSignalKind::TitleOnly};
    default:
        return std::nullopt;
    }
}

std::string run(const Script& script) {
    MeetingTracker tracker;
    const auto start = std::chrono::steady_clock::time_point(100s);
    std::string steps;
    for (std::size_t i = 0; i < script.signals.size(); ++i) {
        const auto step = tracker.observe(signal_of(script.signals[i]), start + std::chrono::seconds(2 * i));
        if (step == MeetingStep::Handle) tracker.handled(script.starts_fail ? Handling::StartFailed : Handling::Done);
        steps += step == MeetingStep::Handle ? 'H' : step == MeetingStep::End ? 'E' : '.';
    }
    return steps;
}

class TrackerScripts : public testing::TestWithParam<Script> {};

TEST_P(TrackerScripts, GiveTheirSteps) { EXPECT_EQ(run(GetParam()), GetParam().steps) << GetParam().signals; }

INSTANTIATE_TEST_SUITE_P(
    Meetings, TrackerScripts,
    testing::Values(
        Script{"NothingSeen", "-----", false, "....."},
        // The first silent cycle only notes the time: the ninth silent cycle, 16 s after it, ends the meeting.
        Script{"EndsAtTheNinthSilentCycle", "A---------", false, "H........E"},
        Script{"EightSilentCyclesAreOneMeeting", "M--------A---------", false, "H.................E"},
        Script{"TitleOnlyIsTrackedButNeverHandled", "TTT---------", false, "...........E"},
        Script{"TitleOnlyThenMicrophoneHandlesAtTheMicrophone", "TM--T", false, ".H..."},
        Script{"TitleOnlyKeepsAHandledMeetingAlive", "A-------T--------", false, "H................"},
        Script{"ANewMeetingAfterTheEndIsHandledAgain", "A---------A", false, "H........EH"},
        Script{"FailedStartsAreTriedOnThreeQualifyingCycles", "AATAAA", true, "HH.H.."},
        Script{"FailedStartsCountAcrossSilentGaps", "M---M---M---M", true, "H...H...H...."},
        Script{"AFailedMeetingEndsAndTheNextTriesAgain", "AAA---------M", true, "HHH........EH"}),
    [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

TEST(Tracker, TitleOnlyThenMicrophoneCountsOneAttempt) {
    MeetingTracker tracker;
    const auto t = std::chrono::steady_clock::time_point(100s);
    tracker.observe(signal_of('T'), t);
    ASSERT_TRUE(tracker.meeting());
    EXPECT_EQ(tracker.meeting()->attempts, 0);
    ASSERT_EQ(tracker.observe(signal_of('M'), t + 2s), MeetingStep::Handle);
    EXPECT_EQ(tracker.meeting()->attempts, 1);
}

TEST(Tracker, AClockThatGoesBackKeepsTheMeetingGoing) {
    MeetingTracker tracker;
    const auto t = std::chrono::steady_clock::time_point(100s);
    tracker.observe(signal_of('A'), t);
    tracker.handled(Handling::Done);
    tracker.observe(std::nullopt, t + 2s);
    EXPECT_EQ(tracker.observe(std::nullopt, t - 60s), MeetingStep::None);
    EXPECT_EQ(tracker.observe(std::nullopt, t + 17s), MeetingStep::End);
    EXPECT_FALSE(tracker.meeting());
}

}  // namespace
