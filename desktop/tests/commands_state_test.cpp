#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace {

using namespace command_fixture;

TEST(StateQuery, IdleReplyIsTheFifteenKeysInOrder) {
    CommandFixture f;
    auto reply = f.call("get_state");
    ASSERT_TRUE(reply.resolved()) << reply;
    EXPECT_EQ(reply.text, R"({"state":"idle","rec_id":null,"elapsed_ms":0,"levels":{"mic_db":-120.0,"system_db":-120.0},)"
                          R"("paired":false,"account":null,"server_url":")" +
                              f.app.server.base_url() +
                              R"(","auto_mode":"auto","autostart":false,"onboarding_done":false,"uploading":false,)"
                              R"("problem":false,"warning":null,"app_version":"0.1.5","dev_build":false})");
}

TEST(StateQuery, ReportsPairingSettingsAndStatus) {
    CommandFixture f;
    auto& s = f.state();
    f.app.pair("tok");
    {
        std::lock_guard lock(s.pairing->account_mutex);
        s.pairing->account = lib::pairing::Account{"eva@example.test", std::nullopt};
    }
    {
        std::lock_guard lock(s.auto_mode_mutex);
        s.auto_mode = lib::state::AutoMode::Off;
    }
    s.autostart.store(true);
    // Any value counts, also an empty one.
    ASSERT_TRUE(s.db->set_setting("onboarding_done", ""));
    {
        std::lock_guard lock(s.ui_status_mutex);
        s.ui_status.uploading = true;
        s.ui_status.problem = true;
        s.ui_status.sink_warning = "Zvuk systému se nenahrává.";
    }
    s.capture_warning = "Nahrávání není k dispozici";

    auto v = f.call("get_state").value();
    EXPECT_EQ(v["paired"], true);
    EXPECT_EQ(v["account"].dump(), R"({"email":"eva@example.test","name":null})");
    EXPECT_EQ(v["auto_mode"], "off");
    EXPECT_EQ(v["autostart"], true);
    EXPECT_EQ(v["onboarding_done"], true);
    EXPECT_EQ(v["uploading"], true);
    EXPECT_EQ(v["problem"], true);
    // The sink's warning comes before the capture layer's.
    EXPECT_EQ(v["warning"], "Zvuk systému se nenahrává.");

    {
        std::lock_guard lock(s.pairing->account_mutex);
        s.pairing->account = lib::pairing::Account{"eva@example.test", "Eva"};
    }
    EXPECT_EQ(f.call("get_state").value()["account"]["name"], "Eva");
}

TEST(StateQuery, FollowsTheRecorderThroughPauseAndResume) {
    CommandFixture f;
    auto id = f.call("start_recording").value().get<std::string>();
    auto first = f.call("get_state").value();
    EXPECT_EQ(first["state"], "recording");
    EXPECT_EQ(first["rec_id"], id);
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(f.call("get_state").value()["elapsed_ms"].get<std::uint64_t>(), first["elapsed_ms"].get<std::uint64_t>());

    ASSERT_TRUE(f.call("pause_recording").resolved());
    auto paused = f.call("get_state").value();
    EXPECT_EQ(paused["state"], "paused");
    EXPECT_EQ(paused["rec_id"], id);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.call("get_state").value()["elapsed_ms"], paused["elapsed_ms"]);
    ASSERT_TRUE(f.call("resume_recording").resolved());
    EXPECT_EQ(f.call("get_state").value()["state"], "recording");
    ASSERT_TRUE(f.call("stop_recording").resolved());
}

TEST(StateQuery, ABusyRecorderGivesTheStatusCopyWithoutWaiting) {
    CommandFixture f;
    auto id = f.call("start_recording").value().get<std::string>();
    {
        std::lock_guard status(f.state().ui_status_mutex);
        f.state().ui_status.state_text = "encoding";
        f.state().ui_status.elapsed_ms = 4200;
    }
    std::unique_lock recorder(f.state().recorder_mutex);
    auto v = f.call("get_state").value();
    EXPECT_EQ(v["state"], "encoding");
    EXPECT_EQ(v["rec_id"], nullptr);
    EXPECT_EQ(v["elapsed_ms"], 4200);
    EXPECT_EQ(f.call("get_state").text.find(R"("levels":{"mic_db":-120.0,"system_db":-120.0})") != std::string::npos,
              true);
    recorder.unlock();
    EXPECT_EQ(f.call("get_state").value()["rec_id"], id);
    ASSERT_TRUE(f.call("stop_recording").resolved());
}

}  // namespace
