#include <gtest/gtest.h>

#include <thread>

#include "config/app_context.hpp"
#include "support/fake_shell.hpp"
#include "testsupport/log_capture.hpp"

namespace shell = norvexia_recorder_lib::shell;
namespace cfg = norvexia_recorder_lib::config;
using shell::ReplyKind;

namespace {

struct Seen {
    std::vector<std::string> commands;
    std::vector<nlohmann::json> args;
    std::vector<std::string> windows;
};

// A dispatcher with three commands: a value, null, and a refusal with a Czech text; "later" answers from
// another thread.
shell::Callbacks callbacks(Seen& seen) {
    shell::Callbacks cb;
    cb.invoke = [&seen](shell::App&, shell::InvokeMessage& m) {
        seen.commands.push_back(m.command);
        seen.args.push_back(m.args);
        seen.windows.push_back(m.window_label);
        if (m.command == "echo") {
            m.responder.resolve(m.args.value("text", std::string()));
        } else if (m.command == "nothing") {
            m.responder.resolve(nullptr);
        } else if (m.command == "refuse") {
            m.responder.reject("Nahrávka už neexistuje.");
        } else if (m.command == "later") {
            std::thread([r = std::move(m.responder)]() mutable { r.resolve(42); }).join();
        } else if (m.command == "forget") {
            // handled, but the responder is dropped without an answer
        } else {
            return false;
        }
        return true;
    };
    return cb;
}

}  // namespace

TEST(ShellBridge, ProgramCommandsRoundTrip) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());

    auto value = app.call("main", "echo", {{"text", "ahoj"}});
    ASSERT_TRUE(value);
    EXPECT_EQ(value->kind, ReplyKind::Resolved);
    EXPECT_EQ(value->value, "ahoj");

    auto null = app.call("main", "nothing");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->kind, ReplyKind::Resolved);
    EXPECT_TRUE(null->value.is_null());

    auto refused = app.call("ask", "refuse");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ReplyKind::Rejected);
    EXPECT_EQ(refused->value, "Nahrávka už neexistuje.");

    auto later = app.call("main", "later");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->value, 42);

    auto lost = app.call("main", "forget");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->kind, ReplyKind::Rejected);

    EXPECT_EQ(seen.windows, (std::vector<std::string>{"main", "main", "ask", "main", "main"}));
}

TEST(ShellBridge, ArgumentsAlwaysReachTheDispatcherAsAnObject) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    app.call("main", "nothing", nullptr);
    app.call("main", "nothing", nlohmann::json::array({1, 2}));
    ASSERT_EQ(seen.args.size(), 2u);
    EXPECT_TRUE(seen.args[0].is_object());
    EXPECT_TRUE(seen.args[1].is_object());
}

TEST(ShellBridge, UnknownCommandIsAnsweredByTheShell) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    auto reply = app.call("main", "dev_set_meeting_signal", {{"title", "x"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::Rejected);
    EXPECT_EQ(reply->value, "Neznámý příkaz: dev_set_meeting_signal");
}

TEST(ShellBridge, RemotePagesReachNothing) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    for (const char* command : {"echo", "get_state", "plugin:event|listen", "plugin:app|version"}) {
        auto reply = app.call("main", command, {{"event", "recorder-tick"}}, /*local_origin=*/false);
        ASSERT_TRUE(reply) << command;
        EXPECT_EQ(reply->kind, ReplyKind::Rejected) << command;
        EXPECT_EQ(reply->value, std::string("Příkaz ") + command + " není z této stránky povolen.");
    }
    EXPECT_TRUE(seen.commands.empty());
}

TEST(ShellBridge, EventsReachOnlyPagesThatListenedWithTheRight) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    app.add_window("other");

    auto main_listen = app.call("main", "plugin:event|listen", {{"event", "recorder-tick"}});
    ASSERT_TRUE(main_listen);
    EXPECT_EQ(main_listen->kind, ReplyKind::Resolved);
    auto other_listen = app.call("other", "plugin:event|listen", {{"event", "recorder-tick"}});
    ASSERT_TRUE(other_listen);
    EXPECT_EQ(other_listen->kind, ReplyKind::Rejected);

    std::thread([&] { app.emit("recorder-tick", {{"elapsed_ms", 500}}); }).join();
    app.emit("pairing-event", {{"status", "ok"}});
    app.drain();

    auto main_events = app.delivered("main");
    ASSERT_EQ(main_events.size(), 1u);
    EXPECT_EQ(main_events[0].first, "recorder-tick");
    EXPECT_EQ(main_events[0].second, (nlohmann::json{{"elapsed_ms", 500}}));
    EXPECT_TRUE(app.delivered("other").empty());

    auto unlisten = app.call("main", "plugin:event|unlisten", {{"event", "recorder-tick"}, {"id", main_listen->value}});
    ASSERT_TRUE(unlisten);
    app.emit("recorder-tick", {{"elapsed_ms", 1000}});
    app.drain();
    EXPECT_EQ(app.delivered("main").size(), 1u);
}

TEST(ShellBridge, PluginCommandsOfTheShell) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    auto* main = dynamic_cast<shell::FakeWindow*>(app.window("main"));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->show());

    EXPECT_EQ(app.call("main", "plugin:app|version")->value, "0.1.5");
    EXPECT_EQ(app.call("main", "plugin:app|name")->value, "Norvexia Recorder");
    EXPECT_EQ(app.call("main", "plugin:app|identifier")->value, "cz.halvorsent.norvexia.recorder");

    auto show = app.call("main", "plugin:window|show");
    EXPECT_EQ(show->kind, ReplyKind::Rejected);
    EXPECT_EQ(show->value, "Příkaz plugin:window|show není z této stránky povolen.");

    auto hide = app.call("main", "plugin:window|hide");
    EXPECT_EQ(hide->kind, ReplyKind::Resolved);
    EXPECT_FALSE(main->is_visible());

    auto not_offered = app.call("main", "plugin:menu|new");
    EXPECT_EQ(not_offered->kind, ReplyKind::Rejected);
    EXPECT_EQ(not_offered->value, "Příkaz plugin:menu|new není k dispozici.");

    auto bad = app.call("main", "plugin:event|listen", {{"event", 3}});
    EXPECT_EQ(bad->kind, ReplyKind::Rejected);
    EXPECT_TRUE(seen.commands.empty());
}

TEST(ShellBridge, PluginArgumentsOfTheWrongTypeAreRejectedAndLogged) {
    Seen seen;
    shell::FakeShell app(cfg::generate_context({}).value(), callbacks(seen));
    ASSERT_TRUE(app.start());
    auto listening = app.call("main", "plugin:event|listen", {{"event", "recorder-tick"}});
    ASSERT_EQ(listening->kind, ReplyKind::Resolved);

    struct Case {
        const char* command;
        nlohmann::json args;
        const char* argument;  // the one named in the rejection
    };
    const auto huge = nlohmann::json::parse("18446744073709551616");
    for (const auto& c : {
             Case{"plugin:event|unlisten", {{"event", "recorder-tick"}, {"id", "abc"}}, "id"},
             Case{"plugin:event|unlisten", {{"event", "recorder-tick"}}, "id"},
             Case{"plugin:event|unlisten", {{"event", "recorder-tick"}, {"id", -1}}, "id"},
             Case{"plugin:event|unlisten", {{"event", "recorder-tick"}, {"id", huge}}, "id"},
             Case{"plugin:event|unlisten", {{"event", "recorder-tick"}, {"id", 1.0}}, "id"},
             Case{"plugin:event|unlisten", {{"event", nullptr}, {"id", 1}}, "event"},
             Case{"plugin:event|unlisten", nlohmann::json::array({"recorder-tick", 1}), "event"},
             Case{"plugin:event|listen", {{"event", 3}}, "event"},
             Case{"plugin:event|listen", {{"event", {{"name", "recorder-tick"}}}}, "event"},
             Case{"plugin:event|listen", "recorder-tick", "event"},
             Case{"plugin:event|listen", nullptr, "event"},
             Case{"plugin:event|emit", {{"payload", 1}}, "event"},
             Case{"plugin:event|emit", nlohmann::json::array(), "event"},
         }) {
        testsupport::LogCapture logs;
        auto reply = app.call("main", c.command, c.args);
        ASSERT_TRUE(reply) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply->kind, ReplyKind::Rejected) << c.args.dump();
        EXPECT_EQ(reply->value, std::string("Příkaz ") + c.command + ": chybí nebo je chybný argument " + c.argument + ".")
            << c.args.dump();
        EXPECT_EQ(logs.messages("norvexia_recorder_lib::shell", spdlog::level::err).size(), 1u) << c.args.dump();
    }
    // None of them touched the subscription.
    app.emit("recorder-tick", {{"elapsed_ms", 500}});
    app.drain();
    EXPECT_EQ(app.delivered("main").size(), 1u);
    EXPECT_TRUE(seen.commands.empty());
}

TEST(ShellBridge, ACommandThatThrowsIsRejectedAndLogged) {
    shell::Callbacks cb;
    cb.invoke = [](shell::App&, shell::InvokeMessage& m) -> bool {
        if (m.command == "list") {
            m.responder.resolve(m.args.value("limit", 20));  // throws for a limit given as text
        } else if (m.command == "moved") {
            auto taken = std::move(m.responder);
            throw std::runtime_error("after the responder was taken");
        } else if (m.command == "odd") {
            throw 7;
        }
        return true;
    };
    shell::FakeShell app(cfg::generate_context({}).value(), std::move(cb));
    ASSERT_TRUE(app.start());
    for (const char* command : {"list", "moved", "odd"}) {
        testsupport::LogCapture logs;
        auto reply = app.call("main", command, {{"limit", "dvacet"}});
        ASSERT_TRUE(reply) << command;
        EXPECT_EQ(reply->kind, ReplyKind::Rejected) << command;
        if (std::string(command) != "moved") {
            EXPECT_EQ(reply->value, std::string("Příkaz ") + command + " se nepodařilo provést.");
        }
        EXPECT_EQ(logs.messages("norvexia_recorder_lib::shell", spdlog::level::err).size(), 1u) << command;
    }
    auto fine = app.call("main", "list", {{"limit", 5}});
    EXPECT_EQ(fine->value, 5);
}

TEST(ShellBridge, ExitRequestsGoThroughTheRunEventCallback) {
    Seen seen;
    auto cb = callbacks(seen);
    int requests = 0;
    cb.run_event = [&](shell::App&, shell::RunEvent& e) {
        if (e.kind() == shell::RunEventKind::ExitRequested && ++requests == 1) e.prevent_exit();
    };
    shell::FakeShell app(cfg::generate_context({}).value(), std::move(cb));
    ASSERT_TRUE(app.start());
    app.exit(0);
    app.drain();
    EXPECT_FALSE(app.exited_with());
    app.exit(0);
    app.drain();
    EXPECT_EQ(app.exited_with(), 0);
}

TEST(ShellState, OneValuePerTypeAndNoneBeforeItIsStored) {
    struct AppState {
        int value = 0;
    };
    shell::StateStore store;
    EXPECT_EQ(store.try_get<AppState>(), nullptr);
    EXPECT_TRUE(store.manage(std::make_shared<AppState>(AppState{1})));
    EXPECT_FALSE(store.manage(std::make_shared<AppState>(AppState{2})));
    ASSERT_NE(store.try_get<AppState>(), nullptr);
    EXPECT_EQ(store.try_get<AppState>()->value, 1);
    EXPECT_EQ(store.try_get<int>(), nullptr);
}
