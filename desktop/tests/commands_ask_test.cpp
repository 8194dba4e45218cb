#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace {

using namespace command_fixture;

void pending_question(CommandFixture& f, std::optional<std::string> title) {
    std::lock_guard lock(f.state().pending_ask_mutex);
    f.state().pending_ask_title = std::move(title);
}

bool ask_window_open(CommandFixture& f) {
    f.shell().drain();
    return f.shell().window("ask") != nullptr;
}

TEST(AskCommands, TitleIsTheMeetingElseNull) {
    CommandFixture f;
    pending_question(f, "Meet – testovací schůzka");
    EXPECT_EQ(f.call("ask_title").text, "\"Meet – testovací schůzka\"");
    pending_question(f, std::nullopt);
    EXPECT_EQ(f.call("ask_title").text, "null");
}

TEST(AskCommands, AcceptRecordsWithTheTitleAndClosesTheWindow) {
    CommandFixture f;
    f.shell().add_window("ask");
    pending_question(f, "Meet – testovací schůzka");
    auto reply = f.call("ask_accept");
    ASSERT_TRUE(reply.resolved()) << reply;
    const auto id = reply.value().get<std::string>();
    EXPECT_EQ(f.state().db->get_recording(id).value()->title_hint, "Meet – testovací schůzka");
    EXPECT_TRUE(f.state().auto_started.load());
    EXPECT_FALSE(f.state().silence_armed.load());
    EXPECT_FALSE(ask_window_open(f));
    EXPECT_EQ(f.call("ask_title").text, "null");

    // A second answer while that recording runs is refused and leaves everything as it is.
    f.shell().add_window("ask");
    pending_question(f, "Další schůzka");
    EXPECT_EQ(f.call("ask_accept").error(), "nahrávání už běží (" + id + ")");
    EXPECT_TRUE(ask_window_open(f));
    EXPECT_EQ(f.call("ask_title").text, "\"Další schůzka\"");
    EXPECT_TRUE(f.state().auto_started.load());
    EXPECT_FALSE(f.state().silence_armed.load());

    // The stop clears the flags the answer set.
    ASSERT_TRUE(f.call("stop_recording").resolved());
    EXPECT_FALSE(f.state().auto_started.load());
}

TEST(AskCommands, AcceptWithoutATitleArmsTheSilenceStop) {
    CommandFixture f;
    pending_question(f, std::nullopt);
    auto id = f.call("ask_accept").value().get<std::string>();
    EXPECT_EQ(f.state().db->get_recording(id).value()->title_hint, std::nullopt);
    EXPECT_TRUE(f.state().auto_started.load());
    EXPECT_TRUE(f.state().silence_armed.load());
    ASSERT_TRUE(f.call("stop_recording").resolved());
}

TEST(AskCommands, DismissClosesAndForgetsWithOrWithoutAWindow) {
    CommandFixture f;
    f.shell().add_window("ask");
    pending_question(f, "Meet – porada");
    auto [dismissed, handled] = f.send("ask_dismiss");
    ASSERT_TRUE(handled);
    // Inline: answered before the dispatcher returned.
    ASSERT_TRUE(dismissed.ready());
    EXPECT_EQ(dismissed.get().text, "null");
    EXPECT_FALSE(ask_window_open(f));
    EXPECT_EQ(f.call("ask_title").text, "null");
    EXPECT_FALSE(f.state().auto_started.load());
    EXPECT_EQ(f.call("get_state").value()["state"], "idle");
    // No window: only the question is forgotten.
    pending_question(f, "Meet – porada");
    EXPECT_EQ(f.call("ask_dismiss").text, "null");
    EXPECT_EQ(f.call("ask_title").text, "null");
}

TEST(AskCommands, WithoutTheStateOnlyTheWindowCloses) {
    CommandFixture f({}, /*register_state=*/false);
    f.shell().add_window("ask");
    EXPECT_EQ(f.call("ask_dismiss").text, "null");
    EXPECT_FALSE(ask_window_open(f));
    EXPECT_EQ(f.call("ask_title").error(), "Příkaz ask_title: stav aplikace (state) ještě není k dispozici.");
    EXPECT_EQ(f.call("pair_cancel").text, "null");
}

}  // namespace
