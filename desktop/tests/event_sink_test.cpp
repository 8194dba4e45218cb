#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace app_fixture;
namespace event = recorder_core::recorder::event;
using recorder_core::recorder::RecorderSnapshot;

TEST(EventSinkTest, EveryEventReachesTheWindowAsOneFlatObject) {
    AppFixture f;
    const std::vector<std::pair<recorder_core::recorder::RecorderEvent, std::string>> cases = {
        {event::StateChanged{RecorderSnapshot{"recording", "r1", 1500}},
         R"j({"type":"state_changed","state":"recording","rec_id":"r1","elapsed_ms":1500})j"},
        {event::StateChanged{RecorderSnapshot{"idle", std::nullopt, 0}},
         R"j({"type":"state_changed","state":"idle","rec_id":null,"elapsed_ms":null})j"},
        {event::RecordingQueued{"r1"}, R"j({"type":"recording_queued","rec_id":"r1"})j"},
        {event::UploadStarted{"r1"}, R"j({"type":"upload_started","rec_id":"r1"})j"},
        {event::Uploaded{"r1", "s9"}, R"j({"type":"uploaded","rec_id":"r1","server_id":"s9"})j"},
        {event::Published{"r1", "Porada \"A\"", "https://n.test/m/1"},
         R"j({"type":"published","rec_id":"r1","title":"Porada \"A\"","web_url":"https://n.test/m/1"})j"},
        {event::UploadRetry{"r1", 3, "server error 503 (busy)"},
         R"j({"type":"upload_retry","rec_id":"r1","attempts":3,"error":"server error 503 (busy)"})j"},
        {event::UploadFailed{"r1", "server error 413 (too_large)"},
         R"j({"type":"upload_failed","rec_id":"r1","error":"server error 413 (too_large)"})j"},
        {event::RecordingDropped{"r1", "smazáno na serveru"},
         R"j({"type":"recording_dropped","rec_id":"r1","reason":"smazáno na serveru"})j"},
        {event::RecordingRekeyed{"a", "b"}, R"j({"type":"recording_rekeyed","old_id":"a","new_id":"b"})j"},
        {event::Unpaired{7}, R"j({"type":"unpaired"})j"},
    };
    std::vector<std::string> expected;
    for (const auto& [e, json] : cases) {
        lib::events::handle_recorder_event(*f.shell, e);
        expected.push_back(json);
    }
    EXPECT_EQ(f.recorder_events(), expected);
}

TEST(EventSinkTest, StatusAndNotifications) {
    AppFixture f;
    testsupport::LogCapture logs;
    auto sink = lib::events::make_event_sink(*f.shell);
    sink(event::UploadStarted{"r1"});
    EXPECT_TRUE(f.state->status_snapshot().uploading);
    sink(event::UploadFailed{"r1", "server error 413 (too_large)"});
    sink(event::Published{"r2", "", "https://n.test/m/2"});
    sink(event::RecordingDropped{"r3", "smazáno na serveru"});
    const auto status = f.state->status_snapshot();
    EXPECT_FALSE(status.uploading);
    EXPECT_TRUE(status.problem);
    EXPECT_FALSE(status.problem_text.has_value());
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"Nahrávku se nepodařilo odeslat", "server error 413 (too_large)"},
        {"Zápis ze schůzky je hotový", "\nhttps://n.test/m/2"},
    };
    EXPECT_EQ(f.notifier->shown(), shown);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::events", spdlog::level::info),
              std::vector<std::string>{"nahrávka opustila frontu: smazáno na serveru"});
    EXPECT_TRUE(logs.messages("norvexia_recorder_lib::events", spdlog::level::warn).empty());
}

TEST(EventSinkTest, UnpairedForgetsTheTokenAndTellsTheUserOnce) {
    AppFixture f;
    f.pair("secret-token");
    {
        std::lock_guard lock(f.state->pairing->account_mutex);
        f.state->pairing->account = lib::pairing::Account{"eva@example.test", "Eva"};
    }
    testsupport::LogCapture logs;
    const auto generation = f.state->api_target->generation();
    lib::events::handle_recorder_event(*f.shell, event::Unpaired{generation});
    lib::events::handle_recorder_event(*f.shell, event::Unpaired{std::nullopt});

    EXPECT_FALSE(f.state->is_paired());
    EXPECT_EQ(f.state->api_target->token(), std::nullopt);
    EXPECT_EQ(f.state->db->get_setting("device_token").value(), std::nullopt);
    EXPECT_FALSE(f.state->pairing->account.has_value());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::events", spdlog::level::warn),
              std::vector<std::string>{"server odmítl device token — přecházím do stavu nespárováno"});
    EXPECT_EQ(f.notifier->shown(), (std::vector<std::pair<std::string, std::string>>{
                                       {"Norvexia Recorder", "Zařízení bylo odpojeno, spáruj ho prosím znovu."}}));
    EXPECT_EQ(f.recorder_events().size(), 2u);
}

TEST(EventSinkTest, StaleRefusalKeepsANewerToken) {
    AppFixture f;
    f.pair("old-token");
    const auto stale = f.state->api_target->generation();
    f.state->api_target->set_token("new-token");
    lib::events::handle_recorder_event(*f.shell, event::Unpaired{stale});
    EXPECT_TRUE(f.state->is_paired());
    EXPECT_EQ(f.state->api_target->token(), "new-token");
    EXPECT_TRUE(f.notifier->shown().empty());
}

TEST(EventSinkTest, EventsBeforeTheStateExistStillReachTheWindow) {
    AppFixture f(/*register_state=*/false);
    lib::events::handle_recorder_event(*f.shell, event::Published{"r", "Porada", "https://n.test/m/1"});
    lib::events::handle_recorder_event(*f.shell, event::Unpaired{});
    EXPECT_EQ(f.recorder_events().size(), 2u);
    EXPECT_EQ(f.notifier->shown().size(), 1u);
    EXPECT_EQ(f.state->status_snapshot(), lib::state::UiStatus{});
}

TEST(EventSinkTest, NotificationWithoutAFacilityIsAWarning) {
    AppFixture f;
    lib::shell::FakeShell bare(lib::config::generate_context({}).value(), {});
    testsupport::LogCapture logs;
    lib::events::notify(bare, "Norvexia Recorder", "text");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::events", spdlog::level::warn).size(), 1u);
}

}  // namespace
