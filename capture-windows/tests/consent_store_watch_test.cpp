#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/consent_store.hpp"
#include "registry/consent_store_watch.hpp"
#include "support/signal_fakes.hpp"
#include "testsupport/dir_registry.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/wait.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using registry::MicUsers;
using registry::RegistryRoot;
using sessions::CaptureSession;
using sessions::SessionState;

const std::string WATCHED_STORE(registry::CONSENT_STORE_KEY);
const std::string WATCHED_NONPACKAGED = WATCHED_STORE + "\\NonPackaged";
// Far beyond any wait of the watcher itself (two seconds), for runs on a loaded machine.
constexpr auto WATCH_PATIENCE = 30s;

class WatcherTest : public ::testing::Test {
protected:
    WatcherTest() {
        sessions->set(std::vector<CaptureSession>{{SessionState::Active, 100}});
    }
    ~WatcherTest() override {
        watch.reset();
        clock->free_all();
        // The thread lets go of everything it was given when it ends.
        std::weak_ptr<signal_fakes::FakeSessions> gone = sessions;
        sessions.reset();
        EXPECT_TRUE(testsupport::wait_until([&] { return gone.expired(); }, WATCH_PATIENCE)) << "the watcher did not end";
    }

    void start(std::uint32_t build) {
        auto started = registry::ConsentStoreWatch::start(
            registry::windows_version("", build), registry::WatchPorts{fs_registry, sessions, processes, clock});
        ASSERT_TRUE(started);
        watch = std::move(*started);
    }
    bool published(const MicUsers& users) {
        return testsupport::wait_until([&] { return watch->mic_users() == users; }, WATCH_PATIENCE);
    }

    testsupport::LogCapture logs;
    std::shared_ptr<testsupport::DirRegistry> fs_registry = std::make_shared<testsupport::DirRegistry>();
    std::shared_ptr<signal_fakes::FakeSessions> sessions = std::make_shared<signal_fakes::FakeSessions>();
    std::shared_ptr<signal_fakes::FakeProcesses> processes = std::make_shared<signal_fakes::FakeProcesses>(
        std::map<std::uint32_t, std::string>{{100, "/usr/bin/chromium"}, {200, "/usr/bin/firefox"}});
    std::shared_ptr<signal_fakes::GatedClock> clock = std::make_shared<signal_fakes::GatedClock>();
    std::unique_ptr<registry::ConsentStoreWatch> watch;
};

TEST_F(WatcherTest, TheStartNamesTheProgramsOwnExecutable) {
    processes = std::make_shared<signal_fakes::FakeProcesses>(std::map<std::uint32_t, std::string>{},
                                                              "C:\\Program Files\\Norvexia\\Norvexia-Recorder.EXE");
    start(0);
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::info),
              std::vector<std::string>{"sleduji ConsentStore kvůli detekci schůzky (vlastní proces norvexia-recorder.exe)"});
}

TEST_F(WatcherTest, WithoutTheConsentStoreEveryCycleIsASessionScanAndAPlainWait) {
    start(17763);
    ASSERT_TRUE(published({{"chromium"}, false}));
    ASSERT_TRUE(clock->wait_for_sleeps(1));

    sessions->set(std::vector<CaptureSession>{{SessionState::Active, 200}, {SessionState::Active, 0}});
    clock->allow_one();
    ASSERT_TRUE(published({{"firefox"}, true}));
    ASSERT_TRUE(clock->wait_for_sleeps(2));

    for (const auto sleep : clock->sleeps()) EXPECT_EQ(sleep, 2000ms);
    EXPECT_TRUE(logs.messages("recorder_capture_windows::registry", spdlog::level::warn).empty());
}

TEST_F(WatcherTest, TheConsentStoreIsNotReadOnAnOlderBuildEvenWhenPresent) {
    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_NONPACKAGED + "\\C:#x#teams.exe", "LastUsedTimeStop", 0);
    start(18361);
    ASSERT_TRUE(published({{"chromium"}, false}));
}

TEST_F(WatcherTest, TheConsentStoreIsReadAndItsChangesArePublished) {
    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_NONPACKAGED + "\\C:#x#teams.exe", "LastUsedTimeStop", 0);
    start(19045);
    ASSERT_TRUE(published({{"teams.exe"}, false}));

    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_NONPACKAGED + "\\C:#x#teams.exe", "LastUsedTimeStop", 1);
    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_NONPACKAGED + "\\C:#Google#chrome.exe", "LastUsedTimeStop", 0);
    ASSERT_TRUE(published({{"chrome.exe"}, false}));
    EXPECT_EQ(sessions->calls(), 0);
    // Change waits replace the plain ones while the store can be watched.
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(WatcherTest, AQuietConsentStoreEndsEachWaitAfterTwoSeconds) {
    fs_registry->create_key(RegistryRoot::CurrentUser, WATCHED_STORE);
    start(19045);
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return !logs.messages("recorder_capture_windows::registry", spdlog::level::trace).empty(); }, WATCH_PATIENCE));
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::trace).at(0), "ConsentStore se nezměnil");
}

TEST_F(WatcherTest, AMissingConsentStoreFallsBackToSessionsInEachCycle) {
    start(22631);
    ASSERT_TRUE(published({{"chromium"}, false}));
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    clock->allow_one();
    ASSERT_TRUE(clock->wait_for_sleeps(2));
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::warn),
              (std::vector<std::string>(2, "ConsentStore nelze přečíst, přepínám na IAudioSessionManager2")));

    // The store appears: the next cycle reads it instead.
    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_STORE + "\\Microsoft.SkypeApp_kzf", "LastUsedTimeStop", 0);
    clock->allow_one();
    ASSERT_TRUE(published({{"microsoft.skypeapp_kzf"}, false}));
}

TEST_F(WatcherTest, AFailedSessionScanPublishesNoUsersAndSaysWhy) {
    start(0);
    ASSERT_TRUE(published({{"chromium"}, false}));
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    sessions->set(std::unexpected(sessions::SessionError{"No such entity", 5}));
    clock->allow_one();
    ASSERT_TRUE(published({}));
    ASSERT_TRUE(clock->wait_for_sleeps(2));
    EXPECT_EQ(logs.messages("recorder_capture_windows::sessions", spdlog::level::warn),
              std::vector<std::string>{"aktivní záznamové sessions nelze zjistit: No such entity (0x00000005)"});
}

TEST_F(WatcherTest, WithoutAChangeEventEveryCycleEndsWithAPlainWait) {
    fs_registry->refuse_change_events(true);
    fs_registry->set_qword(RegistryRoot::CurrentUser, WATCHED_STORE + "\\app", "LastUsedTimeStop", 0);
    start(19045);
    ASSERT_TRUE(published({{"app"}, false}));
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    EXPECT_EQ(clock->sleeps().at(0), 2000ms);
}

TEST_F(WatcherTest, DroppingTheWatchEndsTheThreadAfterItsWaitWithoutAnotherScan) {
    start(0);
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    const int scans = sessions->calls();
    std::weak_ptr<signal_fakes::FakeSessions> held = sessions;
    watch.reset();
    clock->allow_one();
    auto keep = sessions;
    sessions.reset();
    // Ours is now the only reference left once the thread has ended.
    EXPECT_TRUE(testsupport::wait_until([&] { return held.use_count() == 1; }, WATCH_PATIENCE));
    EXPECT_EQ(keep->calls(), scans);
    sessions = keep;
}

}  // namespace
