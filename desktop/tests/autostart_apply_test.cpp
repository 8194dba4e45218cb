#include <gtest/gtest.h>

#include "autostart/apply_autostart.hpp"

namespace autostart = norvexia_recorder_lib::autostart;

namespace {

// A start-at-login facility whose switch and report can each fail.
class FakeAutostart final : public autostart::Autostart {
public:
    bool on = false;
    std::optional<std::string> switch_error;
    std::optional<std::string> report_error;
    bool ignores_switch = false;  // e.g. a desktop that keeps its own copy of the entry

    std::expected<void, std::string> enable() override { return set(true); }
    std::expected<void, std::string> disable() override { return set(false); }
    std::expected<bool, std::string> is_enabled() const override {
        if (report_error) return std::unexpected(*report_error);
        return on;
    }

private:
    std::expected<void, std::string> set(bool value) {
        if (switch_error) return std::unexpected(*switch_error);
        if (!ignores_switch) on = value;
        return {};
    }
};

TEST(ApplyAutostart, GivesTheStateTheFacilityReportsAfterwards) {
    FakeAutostart facility;
    EXPECT_EQ(autostart::apply_autostart(facility, autostart::Switch::On), true);
    EXPECT_EQ(autostart::apply_autostart(facility, autostart::Switch::Off), false);

    facility.ignores_switch = true;
    facility.on = true;
    EXPECT_EQ(autostart::apply_autostart(facility, autostart::Switch::Off), true);
}

TEST(ApplyAutostart, AFailingReportCountsAsOff) {
    FakeAutostart facility;
    facility.report_error = "unreadable";
    EXPECT_EQ(autostart::apply_autostart(facility, autostart::Switch::On), false);
    EXPECT_TRUE(facility.on);
}

TEST(ApplyAutostart, AFailedSwitchIsTheUserText) {
    FakeAutostart facility;
    facility.switch_error = "Permission denied";
    auto result = autostart::apply_autostart(facility, autostart::Switch::On);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Spuštění po přihlášení se nepodařilo nastavit: Permission denied");
}

}  // namespace
