#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "actions/actions.hpp"
#include "app_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace app_fixture;
using namespace std::chrono_literals;
namespace actions = lib::actions;

std::size_t row_count(lib::state::AppState& state) {
    return state.db->query_recordings(std::string("SELECT ") + recorder_core::queue::recording_columns +
                                      " FROM recordings")
        ->size();
}

TEST(ActionsTest, StartStopKeepsTheFlagsInStep) {
    AppFixture f;
    testsupport::LogCapture logs;
    auto id = actions::start(*f.state, "Porada");
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_TRUE(f.state->recording_active->load());
    // The id the action gives is the one the window heard of and the one the row has.
    EXPECT_NE(f.recorder_events().front().find(*id), std::string::npos);
    EXPECT_EQ(f.state->db->get_recording(*id).value()->title_hint, "Porada");

    auto again = actions::start(*f.state, std::nullopt);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "nahrávání už běží (" + *id + ")");
    EXPECT_TRUE(f.state->recording_active->load());

    ASSERT_TRUE(actions::pause(*f.state));
    EXPECT_EQ(actions::pause(*f.state).error(), "nahrávání je už pozastavené");
    ASSERT_TRUE(actions::resume(*f.state));
    EXPECT_EQ(actions::resume(*f.state).error(), "nahrávání není pozastavené");

    f.state->auto_started.store(true);
    f.state->silence_armed.store(true);
    auto row = actions::stop(*f.state);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->id, *id);
    EXPECT_EQ(row->state, "queued");
    EXPECT_FALSE(f.state->recording_active->load());
    EXPECT_FALSE(f.state->auto_started.load());
    EXPECT_FALSE(f.state->silence_armed.load());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::actions", spdlog::level::info),
              (std::vector<std::string>{"nahrávání " + *id + " začalo", "nahrávání " + *id + " zastaveno, ve frontě"}));
}

TEST(ActionsTest, StopWithNothingRecordingStillClearsTheFlags) {
    AppFixture f;
    f.state->auto_started.store(true);
    f.state->silence_armed.store(true);
    f.state->recording_active->store(true);
    auto stopped = actions::stop(*f.state);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "nic se nenahrává");
    EXPECT_FALSE(f.state->auto_started.load());
    EXPECT_FALSE(f.state->silence_armed.load());
    EXPECT_FALSE(f.state->recording_active->load());
    EXPECT_EQ(actions::pause(*f.state).error(), "nic se nenahrává");
    EXPECT_EQ(actions::resume(*f.state).error(), "nic se nenahrává");
}

TEST(ActionsTest, FailedJoinEndsIdleWithTheFlagCleared) {
    AppFixture f;
    auto id = actions::start(*f.state, std::nullopt).value();
    // The segment folder cannot be read any more: the last segment cannot be written and nothing can be
    // joined; the row stays for the next start's recovery.
    std::filesystem::remove_all(f.dir / "data" / "segments" / id);
    std::filesystem::create_directories(f.dir / "data" / "segments");
    std::ofstream(f.dir / "data" / "segments" / id) << "not a folder";
    auto stopped = actions::stop(*f.state);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "Chyba přístupu k souborům: Not a directory");
    EXPECT_EQ(f.state->recorder->snapshot().state, "idle");
    EXPECT_FALSE(f.state->recording_active->load());
}

// What keeps a recording from starting: an update being installed, and a shutdown under way (the process
// ends after closing the recording it found, so a later one would be lost).
struct Refusal {
    const char* name;
    std::atomic<bool> lib::state::AppState::*flag;
    const char* text;
};
const Refusal refusals[] = {
    {"update", &lib::state::AppState::update_installing,
     "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu."},
    {"quitting", &lib::state::AppState::quitting, "Aplikace se ukončuje."},
};

TEST(ActionsTest, StartIsRefusedWithoutTouchingTheRecorder) {
    for (const auto& r : refusals) {
        AppFixture f;
        (*f.state.*r.flag).store(true);
        auto started = actions::start(*f.state, std::nullopt);
        ASSERT_FALSE(started.has_value()) << r.name;
        EXPECT_EQ(started.error(), r.text);
        EXPECT_EQ(row_count(*f.state), 0u) << r.name;
        EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "segments")) << r.name;
        EXPECT_TRUE(f.recorder_events().empty()) << r.name;
    }
}

TEST(ActionsTest, ARefusalThatBeganWhileTheStartWaitedIsRespected) {
    for (const auto& r : refusals) {
        AppFixture f;
        std::unique_lock busy(f.state->recorder_mutex);  // a long join, or the shutdown closing a recording
        auto start = std::async(std::launch::async, [&] { return actions::start(*f.state, std::nullopt); });
        ASSERT_EQ(start.wait_for(200ms), std::future_status::timeout) << r.name;  // it waits for the recorder
        (*f.state.*r.flag).store(true);
        busy.unlock();
        auto started = start.get();
        ASSERT_FALSE(started.has_value()) << r.name;
        EXPECT_EQ(started.error(), r.text);
        EXPECT_EQ(row_count(*f.state), 0u) << r.name;
        EXPECT_FALSE(f.state->recording_active->load()) << r.name;
    }
}

}  // namespace
