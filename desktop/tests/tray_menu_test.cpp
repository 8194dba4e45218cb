#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <thread>

#include "testsupport/log_capture.hpp"
#include "tray/tray.hpp"
#include "tray/tray_menu_entries.hpp"
#include "tray_fakes.hpp"

namespace tray = norvexia_recorder_lib::tray;
using namespace tray_fakes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr const char* target = "norvexia_recorder_lib::tray";

// Waits for a record made on one of the tray's threads.
bool eventually_logged(const testsupport::LogCapture& logs, spdlog::level::level_enum level, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        for (const auto& m : logs.messages(target, level)) {
            if (m == text) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(TrayMenuTable, EntriesInOrderWithTheirFirstState) {
    struct Row {
        std::string_view id;
        tray::EntryKind kind;
        std::string_view text;
        bool enabled;
    };
    using K = tray::EntryKind;
    const Row expected[] = {
        {"status", K::Item, "Připraveno", false},
        {"", K::Separator, "", false},
        {"start_stop", K::Item, "Nahrát teď", true},
        {"pause_resume", K::Item, "Pauza", false},
        {"", K::Separator, "", false},
        {"open_window", K::Item, "Otevřít Norvexia Recorder", true},
        {"open_web", K::Item, "Otevřít Norvexia web", true},
        {"", K::Separator, "", false},
        {"autostart", K::CheckItem, "Spustit po přihlášení", true},
        {"quit", K::Item, "Ukončit", true},
    };
    ASSERT_EQ(tray::tray_menu_entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = tray::tray_menu_entries[i];
        EXPECT_EQ(e.id, expected[i].id) << i;
        EXPECT_EQ(e.kind, expected[i].kind) << i;
        EXPECT_EQ(e.text, expected[i].text) << i;
        if (e.kind != K::Separator) {
            EXPECT_EQ(e.enabled, expected[i].enabled) << i;
        }
    }
}

class TrayMenu : public tray_fakes::TrayFixture {
protected:
    testsupport::LogCapture logs;

    void SetUp() override {
        build_and_settle();
    }
    // Each of the tray's threads holds the tray until it ends: wait for them before the fakes go away.
    void TearDown() override {
        for (int i = 0; i < 1000 && tray_.use_count() > 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(tray_.use_count(), 1);
    }
    void set_state(std::string state) {
        auto in = app.tray_inputs();
        in.status.state_text = std::move(state);
        app.set_inputs(in);
    }
    // Chooses an item the way the desktop does: through the handler given to the host.
    void choose(std::string_view id) { host.setup->on_choice(id); }
};

struct Choice {
    const char* state;
    const char* item;
    const char* action;
};

TEST_F(TrayMenu, RecordingItemsRunTheActionChosenByTheStateAtTheMoment) {
    const Choice choices[] = {
        {"idle", "start_stop", "start"},        {"recording", "start_stop", "stop"},
        {"paused", "start_stop", "stop"},       {"encoding", "start_stop", "start"},
        {"paused", "pause_resume", "resume"},   {"recording", "pause_resume", "pause"},
        {"idle", "pause_resume", "pause"},
    };
    std::size_t done = 0;
    for (const auto& c : choices) {
        set_state(c.state);
        choose(c.item);
        ASSERT_TRUE(app.wait_finished(++done));
        EXPECT_EQ(app.calls().back(), c.action) << c.state << " " << c.item;
    }
}

TEST_F(TrayMenu, TheHandlerDoesNotWaitForTheAction) {
    app.close_gate();
    set_state("recording");
    choose("start_stop");  // would hang here if the stop ran on the handler's thread
    ASSERT_TRUE(app.wait_called(1));
    EXPECT_THAT(app.calls(), ElementsAre("stop"));
    app.open_gate();
    ASSERT_TRUE(app.wait_finished(1));
}

TEST_F(TrayMenu, RefusedActionsAreWarnings) {
    app.action_error = "Nahrávka se ještě zpracovává.";
    set_state("encoding");
    choose("start_stop");
    EXPECT_TRUE(eventually_logged(logs, spdlog::level::warn, "tray start/stop: Nahrávka se ještě zpracovává."));
    app.action_error = "Nic se nenahrává.";
    set_state("idle");
    choose("pause_resume");
    EXPECT_TRUE(eventually_logged(logs, spdlog::level::warn, "tray pauza/pokračovat: Nic se nenahrává."));
    EXPECT_THAT(app.calls(), ElementsAre("start", "pause"));
}

TEST_F(TrayMenu, AutostartFlipsTheFlagAndTheCheckMarkFollows) {
    choose("autostart");
    ASSERT_TRUE(app.wait_finished(1));
    EXPECT_THAT(app.calls(), ElementsAre("autostart true"));
    // The switch's thread refreshes the tray, which posts the change to the main thread.
    for (int i = 0; i < 1000 && main_thread.pending() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(), ElementsAre("checked autostart=true"));

    choose("autostart");
    ASSERT_TRUE(app.wait_finished(2));
    EXPECT_EQ(app.calls().back(), "autostart false");
}

TEST_F(TrayMenu, AFailedAutostartSwitchIsAWarningAndTheMarkStays) {
    app.action_error = "Spuštění po přihlášení se nepodařilo nastavit: read-only file system";
    choose("autostart");
    EXPECT_TRUE(eventually_logged(
        logs, spdlog::level::warn, "tray autostart: Spuštění po přihlášení se nepodařilo nastavit: read-only file system"));
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(), IsEmpty());
    EXPECT_FALSE(tray_->view()->autostart_checked);
}

TEST_F(TrayMenu, QuitStartsTheShutdownAndASecondQuitExitsAtOnce) {
    choose("quit");
    EXPECT_THAT(app.calls(), ElementsAre("begin_shutdown"));
    choose("quit");
    EXPECT_THAT(app.calls(), ElementsAre("begin_shutdown", "begin_shutdown", "exit 0"));
    EXPECT_THAT(logs.messages(target, spdlog::level::info),
                ElementsAre("ukončuji na žádost z tray menu", "ukončuji na žádost z tray menu"));
}

TEST_F(TrayMenu, OpenWindowShowsTheWindowOnTheHandlersThread) {
    choose("open_window");
    EXPECT_THAT(app.calls(), ElementsAre("show_main_window"));
}

TEST_F(TrayMenu, OpenWebOpensTheServerAddress) {
    app.server_url = "https://notes.example.test/team";
    choose("open_web");
    EXPECT_THAT(opener.opened, ElementsAre("https://notes.example.test/team"));
    EXPECT_THAT(logs.messages(target, spdlog::level::warn), IsEmpty());
}

TEST_F(TrayMenu, OpenWebFailuresAreWarnings) {
    app.server_url = "file:///etc/passwd";
    choose("open_web");
    EXPECT_THAT(opener.opened, IsEmpty());
    app.server_url = "https://notes.example.test";
    opener.error = "no browser";
    choose("open_web");
    EXPECT_THAT(logs.messages(target, spdlog::level::warn),
                ElementsAre("tray otevřít web: Neplatná adresa.",
                            "tray otevřít web: Odkaz se nepodařilo otevřít: no browser"));
}

TEST_F(TrayMenu, UnknownIdsAreOnlyADebugRecord) {
    choose("status");
    choose("bogus");
    EXPECT_THAT(app.calls(), IsEmpty());
    EXPECT_THAT(logs.messages(target, spdlog::level::debug),
                ElementsAre("neznámá položka tray menu: status", "neznámá položka tray menu: bogus"));
    EXPECT_THAT(logs.messages(target, spdlog::level::warn), IsEmpty());
}

}  // namespace
