#include <gtest/gtest.h>

#include <thread>

#include "actions/actions.hpp"
#include "app_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace app_fixture;
using namespace std::chrono_literals;

// Runs the fake main thread until the program exited or `limit` passed.
std::optional<int> run_until_exit(lib::shell::FakeShell& shell, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!shell.exited_with() && std::chrono::steady_clock::now() < deadline) {
        shell.drain();
        std::this_thread::sleep_for(5ms);
    }
    return shell.exited_with();
}

TEST(ShutdownTest, ExitRequestWithoutACodeNeverEndsTheProgram) {
    AppFixture f;
    lib::shell::RunEvent request(lib::shell::RunEventKind::ExitRequested, std::nullopt);
    lib::shutdown::on_run_event(*f.shell, request);
    EXPECT_TRUE(request.exit_prevented());
    EXPECT_FALSE(f.state->quitting.load());
}

TEST(ShutdownTest, QuittingWhileIdleExitsWithZero) {
    AppFixture f;
    f.shell->exit(0);
    EXPECT_EQ(run_until_exit(*f.shell), 0);
    EXPECT_TRUE(f.state->quitting.load());
    EXPECT_TRUE(f.state->status_snapshot().quitting);
}

TEST(ShutdownTest, RunningRecordingIsQueuedBeforeTheExit) {
    AppFixture f;
    testsupport::LogCapture logs;
    auto id = lib::actions::start(*f.state, std::nullopt).value();
    f.state->auto_started.store(true);
    std::this_thread::sleep_for(100ms);
    f.shell->exit(0);
    EXPECT_EQ(run_until_exit(*f.shell), 0);
    auto row = f.state->db->get_recording(id).value();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state, "queued");
    EXPECT_FALSE(f.state->auto_started.load());
    const auto info = logs.messages("norvexia_recorder_lib::shutdown", spdlog::level::info);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "ukončuji: zavírám nahrávku Some(\"" + id + "\")");
    EXPECT_EQ(info[1].rfind("ukončuji: nahrávka " + id + " je ve frontě (", 0), 0u) << info[1];
    // Nothing was uploaded before the exit.
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(ShutdownTest, PausedRecordingIsClosedWithoutANewSegment) {
    AppFixture f;
    auto id = lib::actions::start(*f.state, std::nullopt).value();
    ASSERT_TRUE(lib::actions::pause(*f.state));
    f.shell->exit(0);
    EXPECT_EQ(run_until_exit(*f.shell), 0);
    EXPECT_EQ(f.state->db->get_recording(id).value()->state, "queued");
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "segments" / id / "seg-001.wav"));
}

TEST(ShutdownTest, SecondExitRequestDuringTheShutdownIsLetThrough) {
    AppFixture f;
    std::unique_lock busy(f.state->recorder_mutex);  // the shutdown thread will wait for the recorder
    EXPECT_TRUE(lib::shutdown::begin_shutdown(*f.shell));
    EXPECT_FALSE(lib::shutdown::begin_shutdown(*f.shell));
    lib::shell::RunEvent again(lib::shell::RunEventKind::ExitRequested, 0);
    lib::shutdown::on_run_event(*f.shell, again);
    EXPECT_FALSE(again.exit_prevented());
    busy.unlock();
    run_until_exit(*f.shell);
}

TEST(ShutdownTest, BeforeTheStateExistsTheExitGoesThrough) {
    AppFixture f(/*register_state=*/false);
    EXPECT_FALSE(lib::shutdown::begin_shutdown(*f.shell));
    lib::shell::RunEvent request(lib::shell::RunEventKind::ExitRequested, 0);
    lib::shutdown::on_run_event(*f.shell, request);
    EXPECT_FALSE(request.exit_prevented());
}

}  // namespace
