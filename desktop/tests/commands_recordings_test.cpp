#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>

#include "capture/tone_sink.hpp"
#include "command_fixture.hpp"
#include "events/event_sink.hpp"
#include "recorder/segments.hpp"
#include "testsupport/queue_seed.hpp"
#include "uploader/uploader_handle.hpp"

namespace {

using namespace command_fixture;
namespace queue = recorder_core::queue;

struct Row {
    std::string id;
    std::string state = "failed";
    std::int64_t created_at = 100;
    std::optional<std::string> file_path{};
    std::int64_t attempts = 0;
    std::optional<std::string> last_error{};
};

void insert(queue::QueueDb& db, const Row& row) {
    ASSERT_TRUE(db.lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at, file_path, upload_attempts, last_error, "
        "next_attempt_at) VALUES (?1, 5000, ?2, ?3, ?4, ?5, ?6, 1900000000)",
        {row.id, row.state, row.created_at, queue::optional_text(row.file_path), row.attempts,
         queue::optional_text(row.last_error)}));
}

queue::Recording get(CommandFixture& f, const std::string& id) { return f.state().db->get_recording(id).value().value(); }

std::vector<std::string> listed_ids(const Answer& answer) {
    std::vector<std::string> ids;
    for (const auto& row : answer.value()) ids.push_back(row["id"]);
    return ids;
}

TEST(RecordingsList, EmptyTableIsAnEmptyArray) {
    CommandFixture f;
    EXPECT_EQ(f.call("list_recordings").text, "[]");
}

TEST(RecordingsList, RowsWithEmptyColumnsHaveAllFifteenKeys) {
    CommandFixture f;
    insert(*f.state().db, Row{.id = "r1"});
    EXPECT_EQ(f.call("list_recordings", {{"limit", 5}}).text,
              R"([{"id":"r1","started_at_ms":5000,"duration_ms":null,"title_hint":null,"file_path":null,)"
              R"("file_size":null,"state":"failed","server_id":null,"web_url":null,"upload_attempts":0,)"
              R"("next_attempt_at":1900000000,"last_error":null,"uploaded_at":null,"published_at":null,"created_at":100}])");
}

TEST(RecordingsList, NewestFirstWithinTheLimit) {
    CommandFixture f;
    {
        auto connection = f.state().db->lock();
        ASSERT_TRUE(connection->execute("BEGIN", {}));
        for (int i = 0; i < 205; ++i) {
            // Pairs of rows share a second: the later inserted one comes first.
            ASSERT_TRUE(connection->execute(
                "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES (?1, 0, 'queued', ?2)",
                {fmt::format("r{}", i), static_cast<std::int64_t>(1000 + i / 2)}));
        }
        ASSERT_TRUE(connection->execute("COMMIT", {}));
    }
    struct Case {
        nlohmann::json args;
        std::size_t rows;
    };
    for (const auto& c : {Case{nlohmann::json::object(), 20}, Case{{{"limit", nullptr}}, 20}, Case{{{"limit", 0}}, 1},
                          Case{{{"limit", -5}}, 1}, Case{{{"limit", 7}}, 7}, Case{{{"limit", 1000}}, 200},
                          Case{{{"limit", 3}, {"extra", "x"}}, 3}}) {
        auto answer = f.call("list_recordings", c.args);
        ASSERT_TRUE(answer.resolved()) << c.args.dump() << ' ' << answer;
        EXPECT_EQ(answer.value().size(), c.rows) << c.args.dump();
    }
    EXPECT_EQ(listed_ids(f.call("list_recordings", {{"limit", 4}})), (std::vector<std::string>{"r204", "r203", "r202", "r201"}));
}

TEST(RecordingControl, StopRepliesTheQueuedRowAsTheListShowsIt) {
    CommandFixture f;
    auto id = f.call("start_recording").value().get<std::string>();
    ASSERT_TRUE(f.call("pause_recording").resolved());
    auto stopped = f.call("stop_recording");
    ASSERT_TRUE(stopped.resolved()) << stopped;
    auto row = stopped.value();
    EXPECT_EQ(row["id"], id);
    EXPECT_EQ(row["state"], "queued");
    EXPECT_EQ(row["next_attempt_at"], 0);
    EXPECT_EQ(row["file_size"], std::filesystem::file_size(row["file_path"].get<std::string>()));
    auto list = f.call("list_recordings").value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dump(), row.dump());
}

TEST(RecordingControl, RefusalsNameTheState) {
    CommandFixture f;
    EXPECT_EQ(f.call("pause_recording").error(), "nic se nenahrává");
    EXPECT_EQ(f.call("resume_recording").error(), "nic se nenahrává");
    f.state().auto_started.store(true);
    f.state().silence_armed.store(true);
    EXPECT_EQ(f.call("stop_recording").error(), "nic se nenahrává");
    EXPECT_FALSE(f.state().auto_started.load());
    EXPECT_FALSE(f.state().silence_armed.load());

    auto id = f.call("start_recording").value().get<std::string>();
    EXPECT_EQ(f.call("resume_recording").error(), "nahrávání není pozastavené");
    ASSERT_TRUE(f.call("pause_recording").resolved());
    EXPECT_EQ(f.call("pause_recording").error(), "nahrávání je už pozastavené");
    // A start while paused is refused, not taken for a resume.
    EXPECT_EQ(f.call("start_recording").error(), "nahrávání už běží (" + id + ")");
    EXPECT_EQ(f.call("get_state").value()["state"], "paused");

    f.state().update_installing.store(true);
    ASSERT_TRUE(f.call("stop_recording").resolved());
    EXPECT_EQ(f.call("start_recording").error(),
              "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu.");
}

TEST(RecordingControl, AStopWithoutDataFailsTheRowAndEndsIdle) {
    CommandFixture f;
    auto id = f.call("start_recording").value().get<std::string>();
    ASSERT_TRUE(f.call("pause_recording").resolved());
    // The paused recording's only segment is lost.
    const auto segments = f.app.dir / "data" / "segments" / id;
    for (const auto& file : std::filesystem::directory_iterator(segments)) std::filesystem::remove(file.path());
    EXPECT_EQ(f.call("stop_recording").error(), "přerušeno — žádná data");
    EXPECT_EQ(get(f, id).state, "failed");
    EXPECT_EQ(get(f, id).last_error, "přerušeno — žádná data");
    EXPECT_EQ(f.call("get_state").value()["state"], "idle");
}

TEST(RetryRecording, RefusesWhatItMustNotSendAgainAndChangesNothing) {
    CommandFixture f;
    const auto file = (f.app.dir / "file.wav").string();
    for (const char* state : {"recording", "encoding", "uploading", "uploaded", "published", "deleted"}) {
        const std::string id = std::string("r-") + state;
        insert(*f.state().db, Row{.id = id, .state = state, .file_path = file, .attempts = 2, .last_error = "x"});
        const auto before = get(f, id);
        EXPECT_EQ(f.call("retry_recording", {{"recId", id}}).error(), "Nahrávku v tomto stavu nelze odeslat znovu.")
            << state;
        EXPECT_EQ(get(f, id), before) << state;
    }
    EXPECT_EQ(f.call("retry_recording", {{"recId", "nikdo"}}).error(), "Nahrávka už neexistuje.");
}

TEST(RetryRecording, AFailedRowWithItsFileIsQueuedAndDue) {
    CommandFixture f;
    insert(*f.state().db, Row{.id = "r1", .file_path = "/gone/r1.ogg", .attempts = 3, .last_error = "server error 500"});
    {
        std::lock_guard lock(f.state().ui_status_mutex);
        f.state().ui_status.problem = true;
    }
    ASSERT_EQ(f.call("retry_recording", {{"recId", "r1"}}).text, "null");
    auto row = get(f, "r1");
    EXPECT_EQ(row.state, "queued");
    EXPECT_EQ(row.next_attempt_at, 0);
    // The attempts and the last error stay until the uploader writes a new outcome.
    EXPECT_EQ(row.upload_attempts, 3);
    EXPECT_EQ(row.last_error, "server error 500");
    EXPECT_FALSE(f.state().status_snapshot().problem);

    // A queued row is only made due now.
    ASSERT_TRUE(f.state().db->set_next_attempt_at("r1", 1900000000));
    ASSERT_TRUE(f.call("retry_recording", {{"recId", "r1"}}).resolved());
    EXPECT_EQ(get(f, "r1").next_attempt_at, 0);
    EXPECT_EQ(get(f, "r1").state, "queued");
}

TEST(RetryRecording, RebuildsAFailedRowFromItsSegments) {
    CommandFixture f;
    const auto data = f.app.dir / "data";
    insert(*f.state().db, Row{.id = "r1", .last_error = "přerušeno"});
    ASSERT_TRUE(recorder_core::capture::write_tone_segment(recorder_core::recorder::segment_path(data, "r1", 0, "wav"), 700));
    ASSERT_TRUE(f.call("retry_recording", {{"recId", "r1"}}).resolved());
    auto row = get(f, "r1");
    EXPECT_EQ(row.state, "queued");
    ASSERT_TRUE(row.file_path);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(*row.file_path)), row.file_size);
    EXPECT_FALSE(std::filesystem::exists(data / "segments" / "r1"));

    // Without any segment of the current kind there is nothing to send.
    insert(*f.state().db, Row{.id = "r2"});
    EXPECT_EQ(f.call("retry_recording", {{"recId", "r2"}}).error(), "Lokální soubor už není k dispozici.");
    insert(*f.state().db, Row{.id = "r3"});
    std::filesystem::create_directories(data / "segments" / "r3");
    std::ofstream(data / "segments" / "r3" / "seg-000.ogg") << "OggS";
    EXPECT_EQ(f.call("retry_recording", {{"recId", "r3"}}).error(), "Lokální soubor už není k dispozici.");
    EXPECT_EQ(get(f, "r3").state, "failed");
}

TEST(RetryRecording, TwoRetriesAtOnceRebuildTheFileOnce) {
    CommandFixture f;
    const auto data = f.app.dir / "data";
    insert(*f.state().db, Row{.id = "r1"});
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(recorder_core::capture::write_tone_segment(recorder_core::recorder::segment_path(data, "r1", i, "wav"), 400));
    }
    auto a = f.start("retry_recording", {{"recId", "r1"}});
    auto b = f.start("retry_recording", {{"recId", "r1"}});
    EXPECT_TRUE(a.get().resolved());
    EXPECT_TRUE(b.get().resolved());
    auto row = get(f, "r1");
    EXPECT_EQ(row.state, "queued");
    EXPECT_EQ(row.duration_ms, 1200);
}

TEST(RetryRecording, TheUploaderSendsARetriedRecording) {
    CommandFixture f;
    testsupport::script_publishing_server(f.app.server);
    f.app.pair("tok");
    testsupport::seed_queued_recording(*f.state().db, f.app.dir / "data", "r1");
    ASSERT_TRUE(f.state().db->mark_failed("r1", "server error 500"));
    ASSERT_TRUE(f.call("retry_recording", {{"recId", "r1"}}).resolved());

    recorder_core::uploader::UploaderConfig config;
    config.idle_wait = 50ms;
    auto uploader = recorder_core::uploader::start_uploader(config, f.state().db, f.state().api,
                                                            lib::events::make_event_sink(f.shell()));
    ASSERT_TRUE(uploader);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (get(f, "r1").state != "published" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(get(f, "r1").state, "published");
    EXPECT_EQ(f.app.server.count("POST", "/api/recordings"), 1u);
}

}  // namespace
