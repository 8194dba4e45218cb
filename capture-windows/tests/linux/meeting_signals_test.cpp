#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "detector/meeting_signals.hpp"
#include "linux/linux_registry_reader.hpp"
#include "linux/proc_process_images.hpp"
#include "linux/pulse_capture_sessions.hpp"
#include "linux/x11_window_enumerator.hpp"
#include "support/sound_clients.hpp"
#include "support/x_desktop.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/wait.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

// The watcher looks every two seconds and the detector rescans windows every two or five; on a loaded
// machine everything may take much longer.
constexpr auto SIGNAL_PATIENCE = 60s;

const std::string MEET_TITLE = "Meet \u2013 abc-defg-hij";

// The meeting detector on this machine's real adapters, against a private X server and sound server.
class RealSignals : public ::testing::Test {
protected:
    RealSignals() {
        daemon.use_here();
        auto sessions = std::make_shared<linux::PulseCaptureSessions>();
        watcher_alive = sessions;
        detector::SignalPorts ports{
            {std::make_shared<linux::LinuxRegistryReader>(), std::move(sessions),
             std::make_shared<linux::ProcProcessImages>(), recorder_core::system_clock(), "PulseAudio"},
            std::make_shared<linux::X11WindowEnumerator>(desktop.display())};
        auto started = detector::start_meeting_detector(registry::WindowsVersion{"Debian", 0, false}, std::move(ports),
                                                        assume);
        if (!started) throw std::runtime_error(started.error());
        meeting = std::move(*started);
    }
    ~RealSignals() override {
        meeting.reset();
        // The watcher thread ends after its current wait; the next test sets the environment it reads.
        EXPECT_TRUE(testsupport::wait_until([&] { return watcher_alive.expired(); }, SIGNAL_PATIENCE));
    }

    bool signals(const std::optional<MeetingSignal>& expected) {
        std::optional<MeetingSignal> last;
        const bool seen = testsupport::wait_until(
            [&] {
                last = meeting->poll();
                return last == expected;
            },
            SIGNAL_PATIENCE);
        if (!seen) {
            ADD_FAILURE() << "last signal: "
                          << (last ? (last->title.value_or("(no title)") + " kind " +
                                      std::to_string(static_cast<int>(last->kind)))
                                   : std::string("none"));
        }
        return seen;
    }

    testsupport::PulseDaemon daemon;
    x_desktop::XDesktop desktop;
    std::shared_ptr<std::atomic<bool>> assume = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<linux::PulseCaptureSessions> watcher_alive;
    std::unique_ptr<detector::MeetingDetector> meeting;
};

TEST_F(RealSignals, ABrowsersMicrophoneAndMeetWindowGiveTheSignalsAndTheirEndsEndThem) {
    EXPECT_TRUE(signals(std::nullopt));

    auto recording = sound_clients::recorder(daemon, "chrome.exe");
    EXPECT_TRUE(signals(MeetingSignal{std::nullopt, MeetingSignalKind::MicOnly}));

    auto window = desktop.client("chrome.exe", {"(1) Meet \u2013 abc-defg-hij - Google Chrome"});
    EXPECT_TRUE(signals(MeetingSignal{MEET_TITLE, MeetingSignalKind::TitleAndMic}));

    recording.reset();  // the call's microphone stream ends, the window stays: under 30 s it is a title alone
    EXPECT_TRUE(signals(MeetingSignal{MEET_TITLE, MeetingSignalKind::TitleOnly}));

    window.reset();
    EXPECT_TRUE(signals(std::nullopt));
}

TEST_F(RealSignals, ARunningRecordingMakesAMeetWindowTitleAndMic) {
    const auto window = desktop.client("firefox-esr", {"Meet: Weekly sync \u2014 Mozilla Firefox"});
    EXPECT_TRUE(signals(MeetingSignal{"Meet \u2013 Weekly sync", MeetingSignalKind::TitleOnly}));
    assume->store(true);
    EXPECT_TRUE(signals(MeetingSignal{"Meet \u2013 Weekly sync", MeetingSignalKind::TitleAndMic}));
}

TEST_F(RealSignals, OtherApplicationsAndTheProgramsOwnStreamGiveNoSignal) {
    const auto own = sound_clients::own_recording_stream();
    ASSERT_TRUE(own->play());
    const auto other = sound_clients::recorder(daemon, "zoom");
    const auto zoom_window = desktop.client("zoom", {"Meet \u2013 abc-defg-hij"});
    const auto editor_window = desktop.client("gedit", {"Meet \u2013 abc-defg-hij - Google Chrome"});
    // A browser's stream makes the watcher's list seen; the Meet titles of other programs are no candidates.
    auto browser = sound_clients::recorder(daemon, "brave");
    EXPECT_TRUE(signals(MeetingSignal{std::nullopt, MeetingSignalKind::MicOnly}));
    // Once the list no longer holds the browser, what stays in it (the program itself, another program)
    // gives nothing.
    browser.reset();
    EXPECT_TRUE(signals(std::nullopt));
}

TEST_F(RealSignals, TheWatchersStartNamesWhatItWatchesAndTheProgram) {
    // Started by the fixture before this capture; the next start is looked at here.
    testsupport::LogCapture logs;
    auto again = detector::start_meeting_detector(
        registry::WindowsVersion{"Debian", 0, false},
        detector::SignalPorts{{std::make_shared<linux::LinuxRegistryReader>(), std::make_shared<linux::PulseCaptureSessions>(),
                               std::make_shared<linux::ProcProcessImages>(), recorder_core::system_clock(),
                               "nahrávací proudy výchozího vstupu PulseAudio"},
                              std::make_shared<linux::X11WindowEnumerator>(desktop.display())},
        assume);
    ASSERT_TRUE(again);
    const auto lines = logs.messages("recorder_capture_windows::registry", spdlog::level::info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sleduji nahrávací proudy výchozího vstupu PulseAudio kvůli detekci schůzky (vlastní proces "
                        "capture_windows_linux_tests)");
}

}  // namespace
