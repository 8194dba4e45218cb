#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "command_fixture.hpp"
#include "shell/shell_texts.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace command_fixture;
using lib::shell::ReplyKind;

TEST(CommandDispatcher, NamesMatchExactly) {
    CommandFixture f;
    ASSERT_TRUE(f.shell().start());
    for (const char* name : {"Get_state", "get_state ", " get_state", "get", "get_statex", "GET_STATE", ""}) {
        auto [pending, handled] = f.send(name);
        EXPECT_FALSE(handled) << '"' << name << '"';
        // The shell answers such a call with its own text, naming the command.
        auto reply = f.shell().call("main", name);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->kind, ReplyKind::Rejected);
        EXPECT_EQ(reply->value, std::string("Neznámý příkaz: ") + name);
    }
    auto known = f.shell().call("main", "get_autostart");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->kind, ReplyKind::Resolved);
}

TEST(CommandDispatcher, InlineCommandsAnswerOnTheCallersThreadOthersOnTheRuntime) {
    CommandFixture f;
    auto [inline_call, handled] = f.send("get_autostart");
    ASSERT_TRUE(handled);
    // Answered before the dispatcher returned, on this thread.
    ASSERT_TRUE(inline_call.ready());
    EXPECT_EQ(inline_call.get().thread, std::this_thread::get_id());

    auto task = f.call("get_state");
    EXPECT_TRUE(task.resolved()) << task;
    EXPECT_NE(task.thread, std::this_thread::get_id());
    auto blocking = f.call("list_recordings");
    EXPECT_TRUE(blocking.resolved()) << blocking;
    EXPECT_NE(blocking.thread, std::this_thread::get_id());
}

TEST(CommandDispatcher, CallsBeforeTheSetUpHasEndedAreAnsweredOnceItHas) {
    CommandFixture f({}, /*register_state=*/false);
    // The set-up runs on another thread and takes its time; the page asks at once.
    std::latch asked(1);
    auto setup = lib::commands::Dispatcher::hold_calls_until(
        f.dispatcher, [&](lib::shell::App& app, const lib::entry::LaunchOptions&) -> std::expected<void, std::string> {
            asked.wait();
            std::this_thread::sleep_for(100ms);
            app.state().manage(f.app.state);
            return {};
        });
    std::thread setup_thread([&] { EXPECT_TRUE(setup(f.shell(), lib::entry::LaunchOptions{})); });
    auto state = f.start("get_state");
    auto list = f.start("list_recordings");
    // The inline commands answer at once, as their callees do without the state.
    auto autostart = f.call("get_autostart");
    EXPECT_EQ(autostart.error(), "Příkaz get_autostart: stav aplikace (state) ještě není k dispozici.");
    asked.count_down();

    auto answer = state.get();
    EXPECT_TRUE(answer.resolved()) << answer;
    EXPECT_EQ(answer.value()["state"], "idle");
    EXPECT_TRUE(list.get().resolved());
    setup_thread.join();
}

TEST(CommandDispatcher, ASetUpThatStoredNoStateIsTheShellsRefusal) {
    CommandFixture f({}, /*register_state=*/false);
    auto state = f.start("get_state");
    f.dispatcher->setup_done();
    EXPECT_EQ(state.get().error(), "Příkaz get_state: stav aplikace (state) ještě není k dispozici.");
    EXPECT_EQ(f.call("start_recording").error(),
              "Příkaz start_recording: stav aplikace (state) ještě není k dispozici.");
}

TEST(CommandDispatcher, AnExceptionInTheWorkIsAnUnfinishedOperationAndThePoolGoesOn) {
    CommandFixture f;
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    f.dispatcher->run_blocking([]() -> lib::commands::Reply { throw std::runtime_error("disk zmizel"); },
                               lib::shell::Responder([promise](ReplyKind kind, std::string text) {
                                   promise->set_value(Answer{kind, std::move(text), std::this_thread::get_id()});
                               }));
    auto failed = future.get();
    EXPECT_EQ(failed.error(), "Operace se nedokončila: disk zmizel");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.call("list_recordings").resolved());
}

TEST(CommandDispatcher, GetStateAnswersWhileEveryBlockingThreadWaits) {
    // One task thread hands the works over in call order; two blocking threads.
    CommandFixture f({.runtime = {.task_threads = 1, .blocking_threads = 2}});
    std::unique_lock recorder(f.state().recorder_mutex);
    auto first = f.start("start_recording");
    auto second = f.start("start_recording");
    // Both blocking threads now wait for the recorder; a third work waits for a free thread.
    auto list = f.start("list_recordings");

    auto state = f.call("get_state");
    ASSERT_TRUE(state.resolved()) << state;
    EXPECT_EQ(state.value()["state"], "idle");
    EXPECT_FALSE(list.ready());

    recorder.unlock();
    auto a = first.get();
    auto b = second.get();
    EXPECT_TRUE(list.get().resolved());
    // One start wins; the other is refused naming the recording the first one started.
    ASSERT_NE(a.resolved(), b.resolved()) << a << " / " << b;
    const auto& won = a.resolved() ? a : b;
    const auto& lost = a.resolved() ? b : a;
    const auto id = won.value().get<std::string>();
    EXPECT_EQ(lost.error(), "nahrávání už běží (" + id + ")");
    EXPECT_EQ(f.call("get_state").value()["rec_id"], id);
    EXPECT_TRUE(f.call("stop_recording").resolved());
}

TEST(CommandDispatcher, LogsCommandNamesButNeverArgumentsOrReplies) {
    testsupport::LogCapture logs;
    CommandFixture f;
    ASSERT_TRUE(f.call("retry_recording", {{"recId", "tajne-id-7"}}).error().size() > 0);
    ASSERT_TRUE(f.call("get_state").resolved());
    EXPECT_TRUE(logs.contains("příkaz retry_recording"));
    EXPECT_FALSE(logs.contains("tajne-id-7"));
    EXPECT_FALSE(logs.contains("\"state\""));
}

}  // namespace
