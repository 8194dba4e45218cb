#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <deque>
#include <thread>

#include "config/app_context.hpp"
#include "linux/gtk_shell.hpp"
#include "linux/webkit_page_scheme.hpp"
#include "program_support.hpp"
#include "testsupport/log_capture.hpp"

namespace ps = program_support;
namespace cfg = norvexia_recorder_lib::config;
namespace shell = norvexia_recorder_lib::shell;
namespace ld = norvexia_recorder_lib::linux;

namespace {

// Test pages compressed the way the build compresses the program's pages.
cfg::PageTable test_pages(const std::vector<std::string>& names) {
    static std::deque<std::vector<unsigned char>> storage;
    cfg::PageTable table;
    for (const auto& name : names) {
        auto source = ps::read_file(std::filesystem::path(NORVEXIA_TEST_PAGES) / name);
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(source.size()) + 64);
        std::size_t size = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, source.size(),
                                          reinterpret_cast<const uint8_t*>(source.data()), &size, out.data()));
        out.resize(size);
        storage.push_back(std::move(out));
        table.push_back({"/" + name, storage.back(), source.size()});
    }
    return table;
}

// Runs the real shell with the configured (hidden) main window showing `page` until a command handler
// asks it to exit, or 30 s pass.
int run_shell(const std::string& page, const std::vector<std::string>& files, shell::InvokeHandler handler) {
    ps::shared_display();
    auto context = cfg::generate_context(test_pages(files));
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
    bool visible_at_end = true;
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
                } else {
                    visible_at_end = app.window("main")->is_visible();
                    app.exit(0);
                }
            } else {
                return false;
            }
            return true;
        });
    for (auto& t : emitters) t.join();

    ASSERT_EQ(code, 0);
    ASSERT_EQ(reports.size(), 2u);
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
    // All of it happened in the window created hidden.
    EXPECT_FALSE(visible_at_end);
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
