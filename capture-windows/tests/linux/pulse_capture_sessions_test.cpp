#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "linux/pulse_capture_sessions.hpp"
#include "support/sound_clients.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/wait.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using sessions::CaptureSession;
using sessions::SessionState;

// Generous: clients connect and go as fast as a daemon on a loaded machine lets them.
constexpr auto STREAM_PATIENCE = 30s;

class PulseSessions : public ::testing::Test {
protected:
    PulseSessions() { daemon.use_here(); }

    std::vector<CaptureSession> listed() {
        auto got = sessions.default_capture_sessions();
        EXPECT_TRUE(got) << (got ? "" : sessions::describe(got.error()));
        return got ? *got : std::vector<CaptureSession>{};
    }
    bool eventually(const std::vector<CaptureSession>& expected) {
        return testsupport::wait_until([&] { return listed() == expected; }, STREAM_PATIENCE);
    }

    testsupport::PulseDaemon daemon;
    linux::PulseCaptureSessions sessions;
};

TEST_F(PulseSessions, TheRecordingStreamsOfTheDefaultSourceAreItsSessions) {
    EXPECT_EQ(listed(), std::vector<CaptureSession>{});
    const auto browser = sound_clients::recorder(daemon, "chrome");
    const auto elsewhere = sound_clients::recorder(daemon, "firefox", "speakers.monitor");
    ASSERT_TRUE(eventually({{SessionState::Active, static_cast<std::uint32_t>(browser->pid())}}));
}

TEST_F(PulseSessions, AStreamThatEndsIsNoLongerListed) {
    auto browser = sound_clients::recorder(daemon, "chrome");
    ASSERT_TRUE(eventually({{SessionState::Active, static_cast<std::uint32_t>(browser->pid())}}));
    browser.reset();
    EXPECT_TRUE(eventually({}));
}

TEST_F(PulseSessions, AnotherDefaultSourceBringsItsOwnStreams) {
    const auto on_mic = sound_clients::recorder(daemon, "chrome");
    const auto on_monitor = sound_clients::recorder(daemon, "firefox", "speakers.monitor");
    ASSERT_TRUE(eventually({{SessionState::Active, static_cast<std::uint32_t>(on_mic->pid())}}));
    daemon.set_default_source("speakers.monitor");
    // Streams without a source of their own may follow the new default (PulseAudio 15 and later move them).
    const CaptureSession monitor_stream{SessionState::Active, static_cast<std::uint32_t>(on_monitor->pid())};
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            const auto now = listed();
            return std::find(now.begin(), now.end(), monitor_stream) != now.end();
        },
        STREAM_PATIENCE));
}

TEST_F(PulseSessions, ACorkedStreamIsInactive) {
    const auto stream = sound_clients::own_recording_stream();
    const auto own = static_cast<std::uint32_t>(getpid());
    ASSERT_TRUE(eventually({{SessionState::Inactive, own}}));  // built streams start corked
    ASSERT_TRUE(stream->play());
    EXPECT_TRUE(eventually({{SessionState::Active, own}}));
}

TEST_F(PulseSessions, ALostServerIsAFailureUntilItIsBack) {
    const auto browser = sound_clients::recorder(daemon, "chrome");
    ASSERT_TRUE(eventually({{SessionState::Active, static_cast<std::uint32_t>(browser->pid())}}));
    daemon.kill_now();
    EXPECT_TRUE(testsupport::wait_until([&] { return !sessions.default_capture_sessions(); }, STREAM_PATIENCE));
    const auto failure = sessions.default_capture_sessions();
    ASSERT_FALSE(failure);
    EXPECT_TRUE(sessions::describe(failure.error()).starts_with("PulseAudio: ")) << sessions::describe(failure.error());

    daemon.restart();
    const auto again = sound_clients::recorder(daemon, "chromium");
    EXPECT_TRUE(eventually({{SessionState::Active, static_cast<std::uint32_t>(again->pid())}}));
}

}  // namespace
