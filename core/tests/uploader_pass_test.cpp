// One upload pass against a scripted loopback server: what becomes of the row and which events go out.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "testsupport/log_capture.hpp"
#include "uploader_fixture.hpp"

namespace {

using testsupport::Reply;
using uploader_test::NewRecording;
using uploader_test::UploaderFixture;
namespace ev = recorder_core::recorder::event;

struct OutcomeCase {
    const char* name;
    Reply reply;
    std::int64_t attempts_before;
    // Expected row afterwards.
    const char* state;
    std::int64_t attempts_after;
    std::optional<std::int64_t> due_in_s;  // next_attempt_at - now, when queued again
    std::optional<std::string> last_error;
    std::vector<std::string> events;
    bool file_kept = true;
    friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class UploadOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(UploadOutcome, RowAndEventsFollowTheAnswer) {
    const auto& c = GetParam();
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {c.reply});
    const auto id = f.add(NewRecording{.upload_attempts = c.attempts_before});
    const std::string path = *f.row(id).file_path;

    ASSERT_TRUE(f.uploader->upload_pass().has_value());

    const auto row = f.row(id);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.upload_attempts, c.attempts_after);
    if (c.due_in_s) {
        EXPECT_EQ(row.next_attempt_at - f.now(), *c.due_in_s);
    }
    std::string expected_error = c.last_error.value_or("");
    expected_error = std::regex_replace(expected_error, std::regex("\\{url\\}"), f.server.base_url());
    EXPECT_EQ(row.last_error.value_or(""), expected_error);
    EXPECT_EQ(f.log.types(), c.events);
    EXPECT_EQ(std::filesystem::exists(path), c.file_kept);
    EXPECT_EQ(f.server.count("POST", "/api/recordings"), 1u);
}

Reply status(int code, std::string body = "") { return Reply::json(code, std::move(body)); }
Reply retry_after(int code, const char* seconds) { return status(code).with_header("Retry-After", seconds); }
Reply dropped() {
    Reply r;
    r.fault = Reply::Fault::DropBeforeHead;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadOutcome,
    testing::Values(
        OutcomeCase{"accepted", status(201, R"({"id":"srv-9","status":"queued"})"), 2, "uploaded", 2, std::nullopt,
                    std::nullopt, {"upload_started", "uploaded"}},
        OutcomeCase{"token_refused", status(401), 2, "queued", 2, 60, "zařízení není spárováno",
                    {"upload_started", "unpaired"}},
        OutcomeCase{"deleted_on_server", status(410), 0, "deleted", 0, std::nullopt, "smazáno v Norvexia",
                    {"upload_started", "recording_dropped"}, false},
        OutcomeCase{"not_found", status(404), 0, "failed", 0, std::nullopt, "server error 404 (Not Found)",
                    {"upload_started", "upload_failed"}},
        OutcomeCase{"too_large", status(413), 1, "failed", 1, std::nullopt, "server error 413 (Payload Too Large)",
                    {"upload_started", "upload_failed"}},
        OutcomeCase{"other_conflict", status(409, R"({"error":"duplicate"})"), 0, "failed", 0, std::nullopt,
                    "server error 409 (duplicate)", {"upload_started", "upload_failed"}},
        OutcomeCase{"unavailable_first", status(503), 0, "queued", 1, 30, "server error 503 (Service Unavailable)",
                    {"upload_started", "upload_retry"}},
        OutcomeCase{"unavailable_eighth", status(503), 7, "queued", 8, 1800,
                    "server error 503 (Service Unavailable)", {"upload_started", "upload_retry"}},
        OutcomeCase{"retry_after_longer", retry_after(429, "600"), 0, "queued", 1, 600,
                    "server error 429 (Too Many Requests)", {"upload_started", "upload_retry"}},
        OutcomeCase{"retry_after_shorter", retry_after(500, "10"), 3, "queued", 4, 900,
                    "server error 500 (Internal Server Error)", {"upload_started", "upload_retry"}},
        OutcomeCase{"connection_dropped", dropped(), 0, "queued", 1, 30,
                    "network: error sending request for url ({url}/api/recordings)", {"upload_started", "upload_retry"}},
        OutcomeCase{"undecodable_success", status(200, R"({"id":"x"})"), 1, "queued", 2, 60,
                    "unexpected response: error decoding response body", {"upload_started", "upload_retry"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadPass, AcceptedRowKeepsServerIdAndTimeAndClearsError) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(201, R"({"id":"srv-9","status":"queued"})")});
    const auto id = f.add();
    f.db->lock()->execute("UPDATE recordings SET last_error='old' WHERE id=?1", {id}).value();

    ASSERT_TRUE(f.uploader->upload_pass().has_value());

    const auto row = f.row(id);
    EXPECT_EQ(row.server_id, "srv-9");
    EXPECT_EQ(row.uploaded_at, f.now());
    EXPECT_EQ(row.last_error, std::nullopt);
    ASSERT_EQ(f.log.events().size(), 2u);
    EXPECT_EQ(std::get<ev::Uploaded>(f.log.events()[1]), (ev::Uploaded{id, "srv-9"}));
}

TEST(UploadPass, BackoffGrowsThenStaysAtThirtyMinutes) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(503, "")});
    const auto id = f.add();
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(f.uploader->upload_pass().has_value());
        const auto row = f.row(id);
        delays.push_back(row.next_attempt_at - f.now());
        EXPECT_EQ(row.upload_attempts, i + 1);
        // Not due a second early; due at its time.
        f.clock->advance(std::chrono::seconds(delays.back() - 1));
        ASSERT_TRUE(f.uploader->upload_pass().has_value());
        EXPECT_EQ(f.row(id).upload_attempts, i + 1);
        f.clock->advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{30, 60, 300, 900, 1800, 1800, 1800}));
    EXPECT_EQ(f.server.count("POST", "/api/recordings"), 7u);
}

TEST(UploadPass, ConflictRekeysOnceThenFails) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(409, R"({"error":"client_id_conflict"})")});
    const auto old_id = f.add(NewRecording{.upload_attempts = 3});
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->upload_pass().has_value());
    auto rows = f.all_rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto new_id = rows[0].id;
    EXPECT_NE(new_id, old_id);
    EXPECT_TRUE(std::regex_match(new_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(rows[0].state, "queued");
    EXPECT_EQ(rows[0].next_attempt_at, 0);
    EXPECT_EQ(rows[0].upload_attempts, 3);
    EXPECT_EQ(rows[0].last_error, "nové client_id po konfliktu, odesílám znovu");
    EXPECT_EQ(std::get<ev::RecordingRekeyed>(f.log.events().back()), (ev::RecordingRekeyed{old_id, new_id}));
    EXPECT_EQ(logs.messages("recorder_core::uploader", spdlog::level::info),
              std::vector<std::string>{"konflikt client_id: " + old_id + " → " + new_id});

    ASSERT_TRUE(f.uploader->upload_pass().has_value());
    auto sent = f.server.requests("POST", "/api/recordings");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].part("meta")->content.find("\"client_id\":\"" + new_id + "\""), std::string::npos);
    EXPECT_EQ(f.row(new_id).state, "failed");
    EXPECT_EQ(f.row(new_id).last_error, "server odmítá client_id i po jeho výměně");
    EXPECT_EQ(f.log.types().back(), "upload_failed");
}

TEST(UploadPass, MissingLocalFileFailsWithoutRequest) {
    UploaderFixture f;
    const auto no_path = f.add(NewRecording{.created_at = 1, .audio = std::nullopt});
    const auto deleted = f.add(NewRecording{.created_at = 2});
    std::filesystem::remove(*f.row(deleted).file_path);
    const auto directory = f.add(NewRecording{.created_at = 3});
    std::filesystem::remove(*f.row(directory).file_path);
    std::filesystem::create_directory(*f.row(directory).file_path);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.uploader->upload_pass().has_value());

    for (const auto& id : {no_path, deleted, directory}) {
        EXPECT_EQ(f.row(id).state, "failed");
        EXPECT_EQ(f.row(id).last_error, "lokální soubor chybí");
    }
    EXPECT_EQ(f.log.types(), (std::vector<std::string>{"upload_failed", "upload_failed", "upload_failed"}));
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(UploadPass, WithoutTokenNothingLeavesAndTheRowWaitsAMinute) {
    UploaderFixture f;
    const auto generation = f.api->target()->set_token(std::nullopt);
    const auto id = f.add(NewRecording{.upload_attempts = 4});

    ASSERT_TRUE(f.uploader->upload_pass().has_value());

    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.row(id).state, "queued");
    EXPECT_EQ(f.row(id).upload_attempts, 4);
    EXPECT_EQ(f.row(id).next_attempt_at, f.now() + 60);
    ASSERT_EQ(f.log.events().size(), 2u);
    EXPECT_EQ(std::get<ev::Unpaired>(f.log.events()[1]).token_generation, generation);
}

TEST(UploadPass, RefusalNamesTheTokenGenerationThatWasSent) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(401, "")});
    const auto generation = f.api->target()->generation();
    f.add();

    ASSERT_TRUE(f.uploader->upload_pass().has_value());

    EXPECT_EQ(std::get<ev::Unpaired>(f.log.events()[1]).token_generation, generation);
    EXPECT_EQ(f.server.requests()[0].header("authorization"), "Bearer device-token");
}

TEST(UploadPass, PicksOldestDueRowAndNothingElse) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(201, R"({"id":"s","status":"q"})")});
    f.add(NewRecording{.next_attempt_at = f.now() + 1, .created_at = 1});
    f.add(NewRecording{.state = "failed", .created_at = 1});
    const auto first = f.add(NewRecording{.created_at = 5});
    const auto second = f.add(NewRecording{.created_at = 5});

    ASSERT_TRUE(f.uploader->upload_pass().has_value());
    EXPECT_EQ(f.row(first).state, "uploaded");
    EXPECT_EQ(f.row(second).state, "queued");
    ASSERT_TRUE(f.uploader->upload_pass().has_value());
    EXPECT_EQ(f.row(second).state, "uploaded");
    f.log.clear();
    ASSERT_TRUE(f.uploader->upload_pass().has_value());
    EXPECT_TRUE(f.log.types().empty());
    EXPECT_EQ(f.server.count("POST", "/api/recordings"), 2u);
}

TEST(UploadPass, DeletedOnServerWithFileAlreadyGoneLogsNoWarning) {
    UploaderFixture f;
    const auto id = f.add();
    const std::string path = *f.row(id).file_path;
    // The user removes the file while it is being sent; the server then says it deleted the recording.
    f.server.handle("POST", "/api/recordings", [&](const auto&) {
        std::filesystem::remove(path);
        return Reply::json(410, "");
    });
    testsupport::LogCapture logs;

    ASSERT_TRUE(f.uploader->upload_pass().has_value());

    EXPECT_TRUE(logs.messages("recorder_core::uploader", spdlog::level::warn).empty());
    EXPECT_EQ(f.row(id).state, "deleted");
    EXPECT_EQ(f.row(id).file_path, std::nullopt);
    EXPECT_EQ(std::get<ev::RecordingDropped>(f.log.events()[1]), (ev::RecordingDropped{id, "smazáno v Norvexia"}));
    EXPECT_EQ(logs.messages("recorder_core::uploader", spdlog::level::info),
              std::vector<std::string>{"nahrávka " + id + " byla smazána ve webu — zahazuji z fronty"});
}

}  // namespace
