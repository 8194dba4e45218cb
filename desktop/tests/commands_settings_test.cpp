#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace command_fixture;

// Makes every write of the settings table fail the way a broken database does.
void refuse_settings_writes(lib::state::AppState& state) {
    auto connection = state.db->lock();
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        ASSERT_TRUE(connection->execute(std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
                                            " ON settings BEGIN SELECT RAISE(ABORT, 'disk je plný'); END",
                                        {}));
    }
}

std::optional<std::string> setting(CommandFixture& f, const std::string& key) {
    return f.state().db->get_setting(key).value();
}

TEST(SettingsCommands, AutoModeIsStoredThenTakenOver) {
    CommandFixture f;
    testsupport::LogCapture logs;
    EXPECT_EQ(f.call("set_auto_mode", {{"mode", "  ASK "}}).text, "null");
    EXPECT_EQ(setting(f, "auto_mode"), "ask");
    EXPECT_EQ(f.state().current_auto_mode(), lib::state::AutoMode::Ask);
    EXPECT_EQ(f.call("get_state").value()["auto_mode"], "ask");
    // The same mode again is stored and logged again.
    EXPECT_TRUE(f.call("set_auto_mode", {{"mode", "ask"}}).resolved());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::commands", spdlog::level::info),
              (std::vector<std::string>{"režim detekce: ask", "režim detekce: ask"}));

    for (const char* unknown : {"", "manual", "a sk"}) {
        EXPECT_EQ(f.call("set_auto_mode", {{"mode", unknown}}).error(), "Neznámý režim automatického nahrávání.");
    }
    EXPECT_EQ(setting(f, "auto_mode"), "ask");

    refuse_settings_writes(f.state());
    EXPECT_EQ(f.call("set_auto_mode", {{"mode", "off"}}).error(), "Chyba lokální databáze: disk je plný");
    EXPECT_EQ(f.state().current_auto_mode(), lib::state::AutoMode::Ask);
}

TEST(SettingsCommands, OnboardingIsOneRowAndItsFailureIsTheDatabasesText) {
    CommandFixture f;
    EXPECT_FALSE(f.call("get_state").value()["onboarding_done"].get<bool>());
    EXPECT_EQ(f.call("finish_onboarding").text, "null");
    EXPECT_EQ(f.call("finish_onboarding").text, "null");
    auto rows = f.state().db->lock()->query("SELECT value FROM settings WHERE key='onboarding_done'", {});
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows->front().front()), "1");
    EXPECT_TRUE(f.call("get_state").value()["onboarding_done"].get<bool>());

    ASSERT_TRUE(f.state().db->delete_setting("onboarding_done"));
    refuse_settings_writes(f.state());
    EXPECT_EQ(f.call("finish_onboarding").error(), "Chyba lokální databáze: disk je plný");
    EXPECT_FALSE(f.call("get_state").value()["onboarding_done"].get<bool>());
}

// Start at login that may fail to switch or to tell its state.
class Facility final : public lib::autostart::Autostart {
public:
    std::expected<void, std::string> enable() override {
        if (fail_switch) return std::unexpected(std::string("složka autostart je jen pro čtení"));
        on = true;
        return {};
    }
    std::expected<void, std::string> disable() override {
        on = false;
        return {};
    }
    std::expected<bool, std::string> is_enabled() const override {
        ++questions;
        if (fail_report) return std::unexpected(std::string("nelze zjistit"));
        return on;
    }
    bool on = false;
    bool fail_switch = false;
    bool fail_report = false;
    mutable int questions = 0;
};

TEST(SettingsCommands, AutostartRepliesWhatTheDesktopReportsAfterwards) {
    CommandFixture f;
    auto facility = std::make_shared<Facility>();
    f.shell().state().manage(std::shared_ptr<lib::autostart::Autostart>(facility));

    EXPECT_EQ(f.call("set_autostart", {{"enabled", true}}).text, "true");
    EXPECT_TRUE(facility->on);
    EXPECT_EQ(f.call("get_autostart").text, "true");
    EXPECT_EQ(f.call("set_autostart", {{"enabled", false}}).text, "false");
    EXPECT_EQ(f.call("get_state").value()["autostart"], false);

    // Switched on, but the state cannot be told: counted as off.
    facility->fail_report = true;
    EXPECT_EQ(f.call("set_autostart", {{"enabled", true}}).text, "false");
    facility->fail_report = false;
    ASSERT_EQ(f.call("set_autostart", {{"enabled", true}}).text, "true");

    facility->fail_switch = true;
    facility->on = false;
    EXPECT_EQ(f.call("set_autostart", {{"enabled", true}}).error(),
              "Spuštění po přihlášení se nepodařilo nastavit: složka autostart je jen pro čtení");
    EXPECT_EQ(f.call("get_autostart").text, "true");

    // get_autostart never asks the desktop.
    const int asked = facility->questions;
    EXPECT_EQ(f.call("get_autostart").text, "true");
    EXPECT_EQ(facility->questions, asked);
}

}  // namespace
