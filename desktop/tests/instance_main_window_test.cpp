#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "instance/handover.hpp"
#include "instance/main_window.hpp"
#include "support/fake_shell.hpp"
#include "testsupport/log_capture.hpp"

namespace shell = norvexia_recorder_lib::shell;
namespace cfg = norvexia_recorder_lib::config;
namespace inst = norvexia_recorder_lib::instance;

namespace {

shell::Callbacks window_callbacks() {
    shell::Callbacks cb;
    cb.window_event = inst::on_window_event;
    return cb;
}

shell::FakeWindow& main_window(shell::FakeShell& app) { return *dynamic_cast<shell::FakeWindow*>(app.window("main")); }

}  // namespace

TEST(MainWindow, CloseHidesMainAndLeavesOtherWindowsAlone) {
    shell::FakeShell app(cfg::generate_context({}).value(), window_callbacks());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(main_window(app).show());
    EXPECT_FALSE(app.request_close("main"));
    ASSERT_NE(app.window("main"), nullptr);
    EXPECT_FALSE(app.window("main")->is_visible());

    app.add_window("ask");
    EXPECT_TRUE(app.request_close("ask"));
    EXPECT_EQ(app.window("ask"), nullptr);
}

TEST(MainWindow, OtherEventsOfMainChangeNothing) {
    shell::FakeShell app(cfg::generate_context({}).value(), window_callbacks());
    ASSERT_TRUE(app.start());
    auto& main = main_window(app);
    ASSERT_TRUE(main.show());
    for (auto kind : {shell::WindowEventKind::Focused, shell::WindowEventKind::Unfocused}) {
        shell::WindowEvent event(kind);
        inst::on_window_event(app, main, event);
        EXPECT_FALSE(event.close_prevented());
    }
    EXPECT_TRUE(main.is_visible());
}

TEST(MainWindow, SecondLaunchLogsAndBringsTheWindowForward) {
    testsupport::LogCapture logs;
    shell::FakeShell app(cfg::generate_context({}).value(), window_callbacks());
    ASSERT_TRUE(app.start());
    auto& main = main_window(app);
    main.set_minimized(true);

    inst::on_second_instance(app, {"--minimized"}, "/tmp");

    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::info),
              (std::vector<std::string>{"druhé spuštění — fokusuji existující okno"}));
    EXPECT_EQ(main.calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(main.is_visible());
    EXPECT_FALSE(main.minimized());
    EXPECT_TRUE(main.focused());
}

TEST(MainWindow, EveryStepIsTriedWhenTheOneBeforeFails) {
    testsupport::LogCapture logs;
    shell::FakeShell app(cfg::generate_context({}).value(), window_callbacks());
    ASSERT_TRUE(app.start());
    main_window(app).fail_operations(true);
    inst::show_main_window(app);
    EXPECT_EQ(main_window(app).calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(logs.records().empty());
}

TEST(MainWindow, NoMainWindowMeansNothingHappens) {
    auto context = cfg::generate_context({}).value();
    context.config.windows.clear();
    testsupport::LogCapture logs;
    shell::FakeShell app(std::move(context), window_callbacks());
    ASSERT_TRUE(app.start());
    inst::show_main_window(app);
    EXPECT_TRUE(logs.records().empty());
}

TEST(Handover, RoundTripAndRejects) {
    inst::Handover launch{{"--minimized", "a b", "\xc3\xa9"}, "/home/u"};
    auto decoded = inst::decode_handover(inst::encode_handover(launch));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, launch.args);
    EXPECT_EQ(decoded->cwd, launch.cwd);

    // A broken UTF-8 argument still hands over (replaced), it does not stop the launch.
    auto broken = inst::decode_handover(inst::encode_handover({{"\xff"}, "/"}));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->args.size(), 1u);

    for (const char* text : {"", "{", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                             R"({"args":[]})", R"({"cwd":"/"})"}) {
        EXPECT_FALSE(inst::decode_handover(text)) << text;
    }
    EXPECT_FALSE(inst::decode_handover(std::string(inst::kMaxHandoverBytes + 1, ' ')));
}
