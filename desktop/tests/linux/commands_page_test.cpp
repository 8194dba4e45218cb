// The program's commands from a real page in a real window: what the dispatcher answers is what the page
// gets, keys in order.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "../app_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_context.hpp"
#include "linux/gtk_shell.hpp"
#include "program_support.hpp"

namespace ps = program_support;
namespace lib = norvexia_recorder_lib;

namespace {

// Every reply text the dispatcher gave, by command, in order.
struct Replies {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> texts;

    void add(const std::string& command, std::string text) {
        std::lock_guard lock(mutex);
        texts[command].push_back(std::move(text));
    }
};

// What JavaScript's JSON.stringify makes of a reply: the same text, except that a whole number has no ".0".
std::string as_the_page_writes_it(std::string text) {
    for (std::size_t at = text.find(".0,"); at != std::string::npos; at = text.find(".0,", at)) text.erase(at, 2);
    for (std::size_t at = text.find(".0}"); at != std::string::npos; at = text.find(".0}", at)) text.erase(at, 2);
    return text;
}

TEST(CommandsPage, ThePageGetsTheRepliesAsWrittenAndTheRecorderEvents) {
    ps::shared_display();
    testsupport::TempDir dir;
    auto dispatcher = std::make_shared<lib::commands::Dispatcher>();
    Replies replies;
    nlohmann::json report;

    auto context = lib::config::generate_context(ps::test_pages({"commands.html", "commands.js"})).value();
    context.config.windows[0].url = "commands.html";
    lib::shell::Callbacks callbacks;
    callbacks.invoke = [&, commands = lib::commands::Dispatcher::handler(dispatcher)](lib::shell::App& app,
                                                                                     lib::shell::InvokeMessage& m) {
        if (m.command == "report") {
            report = m.args;
            m.responder.resolve(nullptr);
            app.exit(0);
            return true;
        }
        // The reply passes through here on its way to the page.
        auto page = std::make_shared<lib::shell::Responder>(std::move(m.responder));
        m.responder = lib::shell::Responder([&replies, page, command = m.command](lib::shell::ReplyKind kind, std::string text) {
            replies.add(command, text);
            kind == lib::shell::ReplyKind::Resolved ? page->resolve_text(std::move(text)) : page->reject_text(std::move(text));
        });
        return commands(app, m);
    };
    auto setup = lib::commands::Dispatcher::hold_calls_until(
        dispatcher, [&](lib::shell::App& app, const lib::entry::LaunchOptions&) -> std::expected<void, std::string> {
            app.state().manage(app_fixture::hand_built_state(app, dir.path(), "http://127.0.0.1:9"));
            // A test that hangs ends with a code of its own instead of blocking the run.
            g_timeout_add_seconds(
                90, [](gpointer a) { static_cast<lib::shell::App*>(a)->exit(99); return G_SOURCE_REMOVE; }, &app);
            return {};
        });
    callbacks.setup = [setup = std::move(setup)](lib::shell::App& app) { return setup(app, lib::entry::LaunchOptions{}); };

    auto built = lib::linux::GtkShell::build(std::move(context), std::move(callbacks), lib::shell::Folders{});
    ASSERT_TRUE(built) << built.error();
    const int code = (*built)->run();
    // Nothing of the commands may outlive the shell they answer through.
    dispatcher->stop();
    ASSERT_EQ(code, 0) << "the page never reported";

    std::lock_guard lock(replies.mutex);
    const auto& state = replies.texts.at("get_state");
    ASSERT_EQ(state.size(), 2u);
    EXPECT_NE(state[0].find(R"("levels":{"mic_db":-120.0,"system_db":-120.0})"), std::string::npos) << state[0];
    EXPECT_EQ(report["state"], as_the_page_writes_it(state[0]));
    EXPECT_EQ(report["recording"], as_the_page_writes_it(state[1]));
    EXPECT_EQ(report["stateKeys"],
              (nlohmann::json{"state", "rec_id", "elapsed_ms", "levels", "paired", "account", "server_url", "auto_mode",
                              "autostart", "onboarding_done", "uploading", "problem", "warning", "app_version",
                              "dev_build"}));
    EXPECT_EQ(report["levels"], (nlohmann::json{{"mic_db", -120}, {"system_db", -120}}));
    EXPECT_EQ(report["emptyList"], "[]");

    const auto& started = replies.texts.at("start_recording");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], report["id"].dump());
    const auto& stopped = replies.texts.at("stop_recording");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(report["row"], stopped[0]);
    EXPECT_EQ(report["rowKeys"], (nlohmann::json{"id", "started_at_ms", "duration_ms", "title_hint", "file_path",
                                                 "file_size", "state", "server_id", "web_url", "upload_attempts",
                                                 "next_attempt_at", "last_error", "uploaded_at", "published_at",
                                                 "created_at"}));
    EXPECT_EQ(report["list"], "[" + stopped[0] + "]");
    EXPECT_EQ(report["badArgument"], (nlohmann::json{{"rejected", "Příkaz list_recordings: chybí nebo je chybný argument limit."}}));

    const std::string id = report["id"];
    std::vector<std::string> events = report["events"];
    EXPECT_EQ(events.front(), R"({"type":"state_changed","state":"recording","rec_id":")" + id + R"(","elapsed_ms":0})");
    EXPECT_NE(std::find(events.begin(), events.end(), R"({"type":"recording_queued","rec_id":")" + id + R"("})"),
              events.end());
}

}  // namespace
