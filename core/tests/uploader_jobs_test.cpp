// The periodic jobs after each pass: status polling of uploaded recordings and the retention sweep.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/log_capture.hpp"
#include "uploader_fixture.hpp"

namespace {

using testsupport::Reply;
using uploader_test::NewRecording;
using uploader_test::UploaderFixture;
namespace ev = recorder_core::recorder::event;

NewRecording uploaded(std::string server_id, std::int64_t uploaded_at) {
    NewRecording r;
    r.state = "uploaded";
    r.server_id = std::move(server_id);
    r.uploaded_at = uploaded_at;
    return r;
}

std::string status_body(const std::string& status, const std::string& extra = "") {
    return R"({"id":"x","status":")" + status + R"(","title":"Porada","web_url":"https://notes/r/1")" + extra + "}";
}

TEST(StatusPoll, WindowIsTheLastDayExclusive) {
    UploaderFixture f;
    f.server.handle("GET", "/api/recordings/", [](const auto&) { return Reply::json(200, status_body("processing")); });
    f.add(uploaded("too-old", f.now() - 86'400));
    f.add(uploaded("just-inside", f.now() - 86'399));

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/recordings/just-inside");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer device-token");
}

struct PollCase {
    const char* name;
    std::string body;
    const char* state;
    std::optional<std::string> last_error;
    std::vector<std::string> events;
    friend void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }
};

class PollAnswer : public testing::TestWithParam<PollCase> {};

TEST_P(PollAnswer, RowFollowsTheServersState) {
    const auto& c = GetParam();
    UploaderFixture f;
    f.server.script("GET", "/api/recordings/srv-1", {Reply::json(200, c.body)});
    const auto id = f.add(uploaded("srv-1", f.now() - 100));

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    const auto row = f.row(id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.last_error, c.last_error);
    EXPECT_EQ(f.log.types(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollAnswer,
    testing::Values(PollCase{"done", status_body("done"), "published", std::nullopt, {"published"}},
                    PollCase{"still_working", status_body("transcribing"), "uploaded", std::nullopt, {}},
                    PollCase{"capitalised_done_is_working", status_body("Done"), "uploaded", std::nullopt, {}},
                    PollCase{"error_without_text", status_body("error"), "uploaded", "zpracování na serveru selhalo", {}},
                    PollCase{"error_null_text", status_body("error", R"(,"error":null)"), "uploaded",
                             "zpracování na serveru selhalo", {}},
                    PollCase{"error_empty_text", status_body("error", R"(,"error":"")"), "uploaded", "", {}},
                    PollCase{"error_text", status_body("error", R"(,"error":"přepis selhal")"), "uploaded",
                             "přepis selhal", {}},
                    PollCase{"missing_title", R"({"id":"x","status":"done","web_url":"u"})", "uploaded", std::nullopt,
                             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusPoll, DoneStoresAddressAndTimeAndReportsTitle) {
    UploaderFixture f;
    f.server.script("GET", "/api/recordings/srv-1", {Reply::json(200, status_body("done"))});
    const auto id = f.add(uploaded("srv-1", f.now() - 100));

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    EXPECT_EQ(f.row(id).web_url, "https://notes/r/1");
    EXPECT_EQ(f.row(id).published_at, f.now());
    EXPECT_EQ(std::get<ev::Published>(f.log.events().at(0)), (ev::Published{id, "Porada", "https://notes/r/1"}));
}

TEST(StatusPoll, UnreadableAnswerIsOnlyADebugLine) {
    UploaderFixture f;
    f.server.script("GET", "/api/recordings/srv-1", {Reply::json(502, "")});
    f.add(uploaded("srv-1", f.now() - 100));
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    EXPECT_EQ(logs.messages("recorder_core::uploader", spdlog::level::debug),
              std::vector<std::string>{"stav srv-1: server error 502 (Bad Gateway)"});
}

TEST(StatusPoll, RefusedTokenEndsThePollWithOneUnpaired) {
    UploaderFixture f;
    f.server.script("GET", "/api/recordings/a", {Reply::json(200, status_body("processing"))});
    f.server.script("GET", "/api/recordings/b", {Reply::json(401, "")});
    f.add(uploaded("a", f.now() - 300));
    f.add(uploaded("b", f.now() - 200));
    f.add(uploaded("c", f.now() - 100));

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    EXPECT_EQ(f.log.types(), std::vector<std::string>{"unpaired"});
    EXPECT_EQ(f.server.count("GET", "/api/recordings/c"), 0u);
}

TEST(StatusPoll, GoneOnServerDiscardsAndGoesOn) {
    UploaderFixture f;
    f.server.script("GET", "/api/recordings/a", {Reply::json(410, "")});
    f.server.script("GET", "/api/recordings/b", {Reply::json(200, status_body("done"))});
    const auto a = f.add(uploaded("a", f.now() - 300));
    const auto b = f.add(uploaded("b", f.now() - 200));
    const auto no_server_id = f.add(uploaded("z", f.now() - 100));
    f.db->lock()->execute("UPDATE recordings SET server_id=NULL WHERE id=?1", {no_server_id}).value();

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    EXPECT_EQ(f.row(a).state, "deleted");
    EXPECT_FALSE(std::filesystem::exists(f.dir / (a + ".ogg")));
    EXPECT_EQ(f.row(b).state, "published");
    EXPECT_EQ(f.log.types(), (std::vector<std::string>{"recording_dropped", "published"}));
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(StatusPoll, StopFlagEndsBeforeTheNextRow) {
    UploaderFixture f;
    f.server.handle("GET", "/api/recordings/", [&](const auto&) {
        f.stop->raise();
        return Reply::json(200, status_body("processing"));
    });
    f.add(uploaded("a", f.now() - 300));
    f.add(uploaded("b", f.now() - 200));

    ASSERT_TRUE(f.uploader->status_poll().has_value());

    EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(RetentionSweep, RemovesFilesOlderThanSevenDaysOnly) {
    UploaderFixture f;
    const auto at_boundary = f.add(uploaded("a", f.now() - 604'800));
    const auto older = f.add(uploaded("b", f.now() - 604'801));
    NewRecording published = uploaded("c", f.now() - 700'000);
    published.state = "published";
    const auto old_published = f.add(published);
    NewRecording failed = uploaded("d", f.now() - 700'000);
    failed.state = "failed";
    const auto old_failed = f.add(failed);
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->retention_sweep().has_value());

    EXPECT_TRUE(f.row(at_boundary).file_path.has_value());
    EXPECT_TRUE(std::filesystem::exists(*f.row(at_boundary).file_path));
    for (const auto& id : {older, old_published}) {
        EXPECT_EQ(f.row(id).file_path, std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(f.dir / (id + ".ogg")));
        EXPECT_EQ(f.row(id).server_id.has_value(), true);
    }
    EXPECT_EQ(f.row(old_published).state, "published");
    EXPECT_TRUE(f.row(old_failed).file_path.has_value());
    EXPECT_TRUE(logs.messages("recorder_core::uploader", spdlog::level::warn).empty());
}

TEST(RetentionSweep, FileAlreadyGoneIsClearedQuietly) {
    UploaderFixture f;
    const auto id = f.add(uploaded("a", f.now() - 700'000));
    std::filesystem::remove(*f.row(id).file_path);
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->retention_sweep().has_value());

    EXPECT_EQ(f.row(id).file_path, std::nullopt);
    EXPECT_TRUE(logs.messages("recorder_core::uploader", spdlog::level::warn).empty());
}

TEST(RetentionSweep, FileThatCannotBeRemovedStaysTrackedForTheNextSweep) {
    UploaderFixture f;
    const auto id = f.add(uploaded("a", f.now() - 700'000));
    const std::string path = *f.row(id).file_path;
    // A non-empty folder in the file's place cannot be removed, whoever runs the test.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/inner");
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->retention_sweep().has_value());

    EXPECT_EQ(f.row(id).file_path, path);
    auto warnings = logs.messages("recorder_core::uploader", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("nelze smazat " + path + ": ")) << warnings[0];

    std::filesystem::remove_all(path);
    ASSERT_TRUE(f.uploader->retention_sweep().has_value());
    EXPECT_EQ(f.row(id).file_path, std::nullopt);
}

}  // namespace
