#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "capture/tone_sink.hpp"
#include "config/app_context.hpp"
#include "linux/gtk_shell.hpp"
#include "linux/webkit_bridge_script.hpp"
#include "linux/webkit_page_scheme.hpp"
#include "program_support.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace ps = program_support;
namespace cfg = norvexia_recorder_lib::config;
namespace shell = norvexia_recorder_lib::shell;
namespace ld = norvexia_recorder_lib::linux;

namespace {

// Runs the real shell with the configured (hidden) main window showing `page` until a command handler
// asks it to exit, or 30 s pass.
int run_shell(const std::string& page, const std::vector<std::string>& files, shell::InvokeHandler handler) {
    ps::shared_display();
    auto context = cfg::generate_context(ps::test_pages(files)).value();
    context.config.windows[0].url = page;
    shell::Callbacks callbacks;
    callbacks.invoke = std::move(handler);
    callbacks.setup = [](shell::App& app) -> std::expected<void, std::string> {
        // A test that hangs ends with a code of its own instead of blocking the run.
        g_timeout_add_seconds(
            90, [](gpointer a) { static_cast<shell::App*>(a)->exit(99); return G_SOURCE_REMOVE; }, &app);
        return {};
    };
    auto built = ld::GtkShell::build(std::move(context), std::move(callbacks), shell::Folders{});
    EXPECT_TRUE(built) << (built ? "" : built.error());
    if (!built) return -1;
    return (*built)->run();
}

}  // namespace

TEST(BridgePage, InvokeEventsAndThePolicyInAHiddenWindow) {
    std::vector<nlohmann::json> reports;
    std::vector<std::thread> emitters;
    bool visible_when_ticked = true;
    int code = run_shell(
        "bridge.html", {"bridge.html", "bridge.js"},
        [&](shell::App& app, shell::InvokeMessage& m) {
            if (m.command == "echo") {
                m.responder.resolve(m.args.value("text", ""));
            } else if (m.command == "nothing") {
                m.responder.resolve(nullptr);
            } else if (m.command == "refuse") {
                // Answered from another thread, as commands on the blocking pool do.
                emitters.emplace_back([r = std::move(m.responder)]() mutable { r.reject("Nahrávka už neexistuje."); });
            } else if (m.command == "report") {
                reports.push_back(m.args);
                m.responder.resolve(nullptr);
                if (m.args.value("kind", "") == "results") {
                    emitters.emplace_back([&app] {
                        app.emit("recorder-tick", {{"elapsed_ms", 1500}, {"levels", {{"mic_db", -20.5}}}});
                    });
                } else if (m.args.value("kind", "") == "event") {
                    // The page learns that it can be seen when the window is shown.
                    visible_when_ticked = app.window("main")->is_visible();
                    (void)app.window("main")->show();
                } else {
                    app.exit(0);
                }
            } else {
                return false;
            }
            return true;
        });
    for (auto& t : emitters) t.join();

    ASSERT_EQ(code, 0);
    ASSERT_EQ(reports.size(), 3u);
    const auto& r = reports[0]["results"];
    EXPECT_EQ(r["echo"], (nlohmann::json{{"resolved", "ahoj"}}));
    EXPECT_EQ(r["nothing"], (nlohmann::json{{"resolved", nullptr}}));
    EXPECT_EQ(r["refused"], (nlohmann::json{{"rejected", "Nahrávka už neexistuje."}}));
    EXPECT_EQ(r["unknown"], (nlohmann::json{{"rejected", "Neznámý příkaz: no_such"}}));
    EXPECT_EQ(r["show"], (nlohmann::json{{"rejected", "Příkaz plugin:window|show není z této stránky povolen."}}));
    EXPECT_EQ(r["version"], (nlohmann::json{{"resolved", "0.1.5"}}));
    // The policy: no inline script, no script from elsewhere, inline styles allowed.
    EXPECT_FALSE(r["inlineRan"].get<bool>());
    EXPECT_EQ(r["styleColor"], "rgb(229, 72, 77)");
    auto violations = r["violations"].dump();
    EXPECT_NE(violations.find("script-src-elem inline"), std::string::npos) << violations;
    EXPECT_NE(violations.find("script-src-elem http://127.0.0.1:45678/elsewhere.js"), std::string::npos) << violations;
    EXPECT_EQ(r["policy"], cfg::app_config().content_security_policy);
    EXPECT_FALSE(r["bridgeReplaced"].get<bool>());

    EXPECT_EQ(reports[1]["event"], "recorder-tick");
    EXPECT_EQ(reports[1]["payload"], (nlohmann::json{{"elapsed_ms", 1500}, {"levels", {{"mic_db", -20.5}}}}));
    // All of it happened in the window created hidden, and the page knew it was not seen.
    EXPECT_FALSE(visible_when_ticked);
    EXPECT_TRUE(r["hidden"].get<bool>());
    EXPECT_TRUE(reports[1]["hidden"].get<bool>());
    // Shown, the page is told at once that it can be seen (the main page draws its state then).
    EXPECT_EQ(reports[2], (nlohmann::json{{"kind", "visibility"}, {"hidden", false}}));
}

TEST(BridgePage, MalformedCallsAreRejectedWhileTheRecordingGoesOn) {
    testsupport::TempDir dir;
    auto db = *recorder_core::queue::QueueDb::open(dir / "queue.sqlite3");
    recorder_core::recorder::Recorder recorder(dir.path(), db, std::make_unique<recorder_core::capture::ToneSink>(),
                                               [](recorder_core::recorder::RecorderEvent) {});
    ASSERT_TRUE(recorder.start(std::nullopt));

    testsupport::LogCapture logs;
    nlohmann::json results;
    std::string state_at_report;
    int code = run_shell("malformed.html", {"malformed.html", "malformed.js"}, [&](shell::App& app, shell::InvokeMessage& m) {
        if (m.command == "list") {
            // A command that reads its argument without a type check, as a careless one would.
            m.responder.resolve(m.args.value("limit", 20));
        } else if (m.command == "echo") {
            m.responder.resolve(m.args.value("text", ""));
        } else if (m.command == "report") {
            results = m.args["results"];
            state_at_report = recorder.snapshot().state;
            m.responder.resolve(nullptr);
            app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    ASSERT_EQ(code, 0) << "the page never reported";

    const std::string bad_id = "Příkaz plugin:event|unlisten: chybí nebo je chybný argument id.";
    const std::string bad_listen = "Příkaz plugin:event|listen: chybí nebo je chybný argument event.";
    const std::string unreadable = "Volání stránky nelze přečíst.";
    const std::map<std::string, std::string> expected{
        {"idAsText", bad_id},
        {"idMissing", bad_id},
        {"idNegative", bad_id},
        {"idHuge", bad_id},
        {"idFraction", bad_id},
        {"arrayForObject", bad_listen},
        {"textForObject", bad_listen},
        {"eventAsNumber", bad_listen},
        {"eventAsObject", "Příkaz plugin:event|emit: chybí nebo je chybný argument event."},
        {"deepPayload", unreadable},
        {"loneSurrogate", unreadable},
        {"loneSurrogateCommand", unreadable},
        {"handlerThrows", "Příkaz list se nepodařilo provést."},
    };
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(results[name], (nlohmann::json{{"rejected", text}})) << name;
    }
    EXPECT_EQ(results["afterwards"], (nlohmann::json{{"resolved", "pořád tu"}}));
    // One error record for each bad call and for each of the three messages posted past the bridge.
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::shell", spdlog::level::err).size(), expected.size() + 3);

    EXPECT_EQ(state_at_report, "recording");
    auto row = recorder.stop();
    ASSERT_TRUE(row) << row.error().display();
    EXPECT_EQ(row->state, "queued");
    EXPECT_GT(row->duration_ms.value_or(0), 0);
}

TEST(BridgePage, PostedCallsCarryTheirIdAheadOfTheirJson) {
    struct Case {
        std::string message;
        std::optional<std::uint64_t> id;  // none: the message cannot be answered
        std::optional<std::string> command;
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const auto& c : {
             Case{"12\n{\"cmd\":\"get_state\",\"args\":{}}", 12, "get_state"},
             Case{"18446744073709551615\n{\"cmd\":\"x\"}", 18446744073709551615ull, "x"},
             Case{"18446744073709551616\n{\"cmd\":\"x\"}", std::nullopt, std::nullopt},
             Case{"-1\n{\"cmd\":\"x\"}", std::nullopt, std::nullopt},
             Case{"1 \n{\"cmd\":\"x\"}", std::nullopt, std::nullopt},
             Case{"\n{\"cmd\":\"x\"}", std::nullopt, std::nullopt},
             Case{"{\"id\":1,\"cmd\":\"x\"}", std::nullopt, std::nullopt},
             Case{"3\n{\"cmd\":1}", 3, std::nullopt},
             Case{"3\n[\"x\"]", 3, std::nullopt},
             Case{"3\n{\"cmd\":\"x\",\"args\":\"\\ud800\"}", 3, std::nullopt},
             Case{"3\n{\"cmd\":\"x\",\"args\":" + deep + "}", 3, std::nullopt},
             Case{"3\n{\"cmd\":\"x\",\"args\":1e400}", 3, std::nullopt},
         }) {
        auto call = ld::read_posted_call(c.message);
        ASSERT_EQ(call.has_value(), c.id.has_value()) << c.message;
        if (!call) continue;
        EXPECT_EQ(call->id, *c.id) << c.message;
        EXPECT_EQ(call->command, c.command) << c.message;
    }
}

TEST(BridgePage, LeavingTheOriginIsRefused) {
    testsupport::LogCapture logs;
    nlohmann::json report;
    int code = run_shell("navigate.html", {"navigate.html", "navigate.js"}, [&](shell::App& app, shell::InvokeMessage& m) {
        if (m.command != "report") return false;
        report = m.args;
        m.responder.resolve(nullptr);
        app.exit(0);
        return true;
    });
    ASSERT_EQ(code, 0) << "the page never reported: it was navigated away";
    EXPECT_EQ(report["start"], "norvexia://localhost/navigate.html");
    EXPECT_EQ(report["href"], "norvexia://localhost/navigate.html");
    EXPECT_FALSE(report["opened"].get<bool>());
    EXPECT_TRUE(logs.contains("navigace na http://127.0.0.1:45678/elsewhere odmítnuta"));
    EXPECT_TRUE(logs.contains("navigace na https://example.org/ odmítnuta"));
}

TEST(BridgePage, OwnOriginIsExactlyOurSchemeAndHost) {
    struct Case {
        const char* uri;
        bool own;
    };
    for (auto c : {Case{"norvexia://localhost/index.html", true}, Case{"norvexia://localhost/", true},
                   Case{"norvexia://localhost", true}, Case{"norvexia://localhost?x", true},
                   Case{"norvexia://localhost.evil/index.html", false}, Case{"norvexia://localhost:8080/", false},
                   Case{"norvexia://other/index.html", false}, Case{"http://localhost/index.html", false},
                   Case{"about:blank", false}, Case{"data:text/html,x", false}, Case{"", false}}) {
        EXPECT_EQ(ld::is_own_page(c.uri), c.own) << c.uri;
    }
    EXPECT_EQ(ld::page_url("index.html"), "norvexia://localhost/index.html");
}
