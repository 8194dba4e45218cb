#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "detection/ask_window.hpp"

namespace {

namespace lib = norvexia_recorder_lib;
using lib::detection::ask_window_config;
using lib::shell::Monitor;

struct Placement {
    const char* name;
    std::optional<Monitor> primary;
    std::optional<int> x;
    std::optional<int> y;
};

void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class AskWindowPlacement : public testing::TestWithParam<Placement> {};

TEST_P(AskWindowPlacement, IsTheBottomRightCornerOfThePrimaryMonitorElseTheCentre) {
    const auto& c = GetParam();
    const auto config = ask_window_config(c.primary);
    EXPECT_EQ(config.x, c.x);
    EXPECT_EQ(config.y, c.y);
    EXPECT_EQ(config.center, !c.x.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, AskWindowPlacement,
    testing::Values(Placement{"FullHd", Monitor{0, 0, 1920, 1080, 1.0}, 1536, 896},
                    Placement{"ScaledByOneAndAHalf", Monitor{0, 0, 2880, 1620, 1.5}, 1536, 896},
                    Placement{"ScaledByOneAndAQuarter", Monitor{0, 0, 1920, 1080, 1.25}, 1152, 680},
                    Placement{"RightOfAnotherMonitor", Monitor{1920, 0, 1280, 1024, 1.0}, 2816, 840},
                    Placement{"NoPrimaryMonitor", std::nullopt, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<Placement>& info) { return info.param.name; });

TEST(AskWindow, IsASmallFramelessWindowAboveTheOthersThatTakesNoFocus) {
    const auto config = ask_window_config(std::nullopt);
    EXPECT_EQ(config.label, "ask");
    EXPECT_EQ(config.url, "ask.html");
    EXPECT_EQ(config.title, "Nahrát schůzku?");
    EXPECT_EQ(std::pair(config.width, config.height), std::pair(360, 160));
    EXPECT_FALSE(config.resizable);
    EXPECT_FALSE(config.decorations);
    EXPECT_TRUE(config.always_on_top);
    EXPECT_TRUE(config.skip_taskbar);
    EXPECT_FALSE(config.focus);
    EXPECT_TRUE(config.visible);
}

TEST(AskWindow, AnOpenWindowIsKeptAndOnlyThePendingTitleChanges) {
    app_fixture::AppFixture f;
    f.shell->set_primary_monitor(Monitor{0, 0, 1920, 1080, 1.0});
    lib::detection::open_ask_window(*f.shell, "Meet – první");
    f.shell->drain();
    ASSERT_NE(f.shell->window("ask"), nullptr);
    lib::detection::open_ask_window(*f.shell, "Meet – druhá");
    f.shell->drain();
    const auto created = f.shell->created_windows();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].x, 1536);
    {
        std::lock_guard lock(f.state->pending_ask_mutex);
        EXPECT_EQ(f.state->pending_ask_title, "Meet – druhá");
    }

    for (int i = 0; i < 2; ++i) {
        lib::detection::close_ask_window(*f.shell);
        f.shell->drain();
        EXPECT_EQ(f.shell->window("ask"), nullptr);
        std::lock_guard lock(f.state->pending_ask_mutex);
        EXPECT_EQ(f.state->pending_ask_title, std::nullopt);
    }
}

}  // namespace
