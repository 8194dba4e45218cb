#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sessions/active_session_users.hpp"
#include "support/signal_fakes.hpp"

namespace {

using namespace recorder_capture_windows;
using sessions::CaptureSession;
using sessions::SessionState;
using registry::MicUsers;

const std::map<std::uint32_t, std::string> IMAGES = {
    {100, "/usr/lib/chromium/chromium"},
    {101, "/usr/lib/chromium/chromium"},
    {200, "C:\\Program Files\\Mozilla Firefox\\firefox.exe"},
    {300, "/opt/zoom/zoom"},
    {400, "/opt/norvexia/norvexia-recorder"},
    {500, "/weird/ends-in-separator/"},
};

std::expected<MicUsers, sessions::SessionError> users_of(std::vector<CaptureSession> listed) {
    signal_fakes::FakeSessions sessions;
    sessions.set(std::move(listed));
    signal_fakes::FakeProcesses processes(IMAGES);
    return sessions::active_session_users(sessions, processes, "norvexia-recorder");
}

TEST(SessionUsers, ActiveSessionsAreNamedByTheirProcessesImage) {
    struct Case {
        const char* what;
        std::vector<CaptureSession> listed;
        MicUsers expected;
    };
    const std::vector<Case> cases = {
        {"no sessions", {}, {}},
        {"one active browser", {{SessionState::Active, 100}}, {{"chromium"}, false}},
        {"inactive and expired sessions are ignored",
         {{SessionState::Inactive, 200}, {SessionState::Expired, 300}, {SessionState::Inactive, 0}},
         {}},
        {"sorted by bytes, one name per program",
         {{SessionState::Active, 300}, {SessionState::Active, 200}, {SessionState::Active, 100}, {SessionState::Active, 101}},
         {{"chromium", "firefox.exe", "zoom"}, false}},
        {"process id 0 is unidentified", {{SessionState::Active, 0}, {SessionState::Active, 100}}, {{"chromium"}, true}},
        {"a process that cannot be looked at is unidentified", {{SessionState::Active, 999}}, {{}, true}},
        {"an image path without a file name is unidentified", {{SessionState::Active, 500}}, {{}, true}},
        {"the program's own stream is skipped and not unidentified", {{SessionState::Active, 400}}, {}},
    };
    for (const auto& c : cases) {
        const auto users = users_of(c.listed);
        ASSERT_TRUE(users) << c.what;
        EXPECT_EQ(*users, c.expected) << c.what;
    }
}

TEST(SessionUsers, AFailureToListTheSessionsIsTheResult) {
    signal_fakes::FakeSessions sessions;
    sessions.set(std::unexpected(sessions::SessionError{"Element not found.", 0x80070490}));
    signal_fakes::FakeProcesses processes(IMAGES);
    const auto users = sessions::active_session_users(sessions, processes, "");
    ASSERT_FALSE(users);
    EXPECT_EQ(sessions::describe(users.error()), "Element not found. (0x80070490)");
}

TEST(SessionUsers, AFailureIsDescribedByWhatTheSystemGave) {
    EXPECT_EQ(sessions::describe({std::nullopt, 0x8889000A}), "0x8889000A");
    EXPECT_EQ(sessions::describe({"", 5}), "0x00000005");
    EXPECT_EQ(sessions::describe({"PulseAudio: Connection refused", std::nullopt}), "PulseAudio: Connection refused");
}

}  // namespace
