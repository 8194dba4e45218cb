#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "config/app_context.hpp"
#include "linux/gtk_shell.hpp"
#include "program_support.hpp"
#include "testsupport/log_capture.hpp"

namespace ps = program_support;
namespace cfg = norvexia_recorder_lib::config;
namespace shell = norvexia_recorder_lib::shell;
namespace ld = norvexia_recorder_lib::linux;

namespace {

int run_with(shell::Callbacks callbacks) {
    ps::shared_display();
    auto built = ld::GtkShell::build(cfg::generate_context({}).value(), std::move(callbacks), shell::Folders{});
    EXPECT_TRUE(built);
    return built ? (*built)->run() : -1;
}

bool handler_is_default(int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

}  // namespace

TEST(WindowShell, FirstSignalIsAnExitRequestWithZeroTheNextIsLetThrough) {
    for (int sig : {SIGTERM, SIGINT}) {
        std::vector<std::optional<int>> requests;
        bool default_after_first = false;
        shell::Callbacks callbacks;
        callbacks.setup = [sig](shell::App&) -> std::expected<void, std::string> {
            g_timeout_add(100, [](gpointer s) { kill(getpid(), GPOINTER_TO_INT(s)); return G_SOURCE_REMOVE; },
                          GINT_TO_POINTER(sig));
            return {};
        };
        callbacks.run_event = [&](shell::App& app, shell::RunEvent& event) {
            if (event.kind() != shell::RunEventKind::ExitRequested) return;
            requests.push_back(event.code());
            if (requests.size() == 1) {
                // A shutdown is under way: the exit waits for it, and a further signal is the user insisting.
                event.prevent_exit();
                app.exit(7);
            } else {
                default_after_first = handler_is_default(SIGTERM) && handler_is_default(SIGINT);
            }
        };
        EXPECT_EQ(run_with(std::move(callbacks)), 7) << sig;
        ASSERT_EQ(requests.size(), 2u) << sig;
        EXPECT_EQ(requests[0], 0) << sig;
        EXPECT_TRUE(default_after_first) << sig;
    }
}

TEST(WindowShell, SetupErrorEndsTheLoop) {
    testsupport::LogCapture logs;
    shell::Callbacks callbacks;
    callbacks.setup = [](shell::App&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("databázi nelze otevřít"));
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_with(std::move(callbacks)), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nastavení aplikace selhalo: databázi nelze otevřít"),
              std::string::npos);
    EXPECT_TRUE(logs.contains("nastavení aplikace selhalo: databázi nelze otevřít"));
}

TEST(WindowShell, MainThreadTasksAndTheWindowFromTheConfiguration) {
    bool ran_on_main = false, hidden_at_start = false, shown = false;
    std::thread worker;
    shell::Callbacks callbacks;
    callbacks.setup = [&](shell::App& app) -> std::expected<void, std::string> {
        auto* main = app.window("main");
        hidden_at_start = main && !main->is_visible();
        EXPECT_EQ(app.window("ask"), nullptr);
        auto main_thread = std::this_thread::get_id();
        worker = std::thread([&app, &ran_on_main, &shown, main_thread] {
            app.run_on_main([&app, &ran_on_main, &shown, main_thread] {
                ran_on_main = std::this_thread::get_id() == main_thread;
                shown = app.window("main")->show().has_value() && app.window("main")->is_visible();
                app.exit(0);
            });
        });
        return {};
    };
    EXPECT_EQ(run_with(std::move(callbacks)), 0);
    worker.join();
    EXPECT_TRUE(hidden_at_start);
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(shown);
}
