#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "queue/queue_db.hpp"
#include "testsupport/temp_dir.hpp"

namespace recorder_core::queue {
namespace {

std::shared_ptr<QueueDb> open_db(const std::filesystem::path& file) {
    auto db = QueueDb::open(file);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().display());
    return db ? *db : nullptr;
}

void insert_row(QueueDb& db, const std::string& id, std::int64_t created_at, const std::string& state = "queued") {
    auto done = db.lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES (?1, ?2, ?3, ?4)",
        {id, created_at * 1000, state, created_at});
    ASSERT_TRUE(done.has_value()) << done.error().display();
}

struct Column {
    std::string name;
    std::string type;
    bool not_null;
    std::string default_value;
    int pk;
    bool operator==(const Column&) const = default;
};

std::vector<Column> table_info(QueueDb& db, const std::string& table) {
    auto rows = db.lock()->query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)", {table});
    EXPECT_TRUE(rows.has_value());
    std::vector<Column> out;
    for (const auto& r : *rows) {
        const auto* dflt = std::get_if<std::string>(&r[3]);
        out.push_back(Column{std::get<std::string>(r[0]), std::get<std::string>(r[1]), std::get<std::int64_t>(r[2]) != 0,
                             dflt ? *dflt : "", static_cast<int>(std::get<std::int64_t>(r[4]))});
    }
    return out;
}

TEST(QueueDbTest, SchemaMatchesTheQueueLayout) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    const std::vector<Column> recordings = {
        {"id", "TEXT", false, "", 1},
        {"started_at_ms", "INTEGER", true, "", 0},
        {"duration_ms", "INTEGER", false, "", 0},
        {"title_hint", "TEXT", false, "", 0},
        {"file_path", "TEXT", false, "", 0},
        {"file_size", "INTEGER", false, "", 0},
        {"state", "TEXT", true, "", 0},
        {"server_id", "TEXT", false, "", 0},
        {"web_url", "TEXT", false, "", 0},
        {"upload_attempts", "INTEGER", true, "0", 0},
        {"next_attempt_at", "INTEGER", true, "0", 0},
        {"last_error", "TEXT", false, "", 0},
        {"uploaded_at", "INTEGER", false, "", 0},
        {"published_at", "INTEGER", false, "", 0},
        {"created_at", "INTEGER", true, "", 0},
    };
    EXPECT_EQ(table_info(*db, "recordings"), recordings);
    const std::vector<Column> settings = {{"key", "TEXT", false, "", 1}, {"value", "TEXT", true, "", 0}};
    EXPECT_EQ(table_info(*db, "settings"), settings);

    auto index = db->lock()->query("SELECT name FROM pragma_index_info('recordings_queue_idx') ORDER BY seqno", {});
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->size(), 2u);
    EXPECT_EQ(std::get<std::string>((*index)[0][0]), "state");
    EXPECT_EQ(std::get<std::string>((*index)[1][0]), "next_attempt_at");
}

TEST(QueueDbTest, ReopeningKeepsRowsAndSettings) {
    testsupport::TempDir dir;
    {
        auto db = open_db(dir / "queue.sqlite3");
        insert_row(*db, "a", 100);
        ASSERT_TRUE(db->set_setting("server_url", "https://example.test"));
    }
    auto db = open_db(dir / "queue.sqlite3");
    auto row = db->get_recording("a");
    ASSERT_TRUE(row.has_value());
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->created_at, 100);
    EXPECT_EQ(db->get_setting("server_url").value(), "https://example.test");
}

TEST(QueueDbTest, InsertedRowTakesDefaults) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    insert_row(*db, "a", 100, "recording");
    Recording expected;
    expected.id = "a";
    expected.started_at_ms = 100000;
    expected.state = "recording";
    expected.created_at = 100;
    EXPECT_EQ(db->get_recording("a").value(), expected);
}

TEST(QueueDbTest, SettingsUpsertAndDelete) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    EXPECT_EQ(db->get_setting("auto_mode").value(), std::nullopt);
    ASSERT_TRUE(db->set_setting("auto_mode", "ask"));
    ASSERT_TRUE(db->set_setting("auto_mode", "off"));
    EXPECT_EQ(db->get_setting("auto_mode").value(), "off");
    auto count = db->lock()->query("SELECT COUNT(*) FROM settings WHERE key='auto_mode'", {});
    EXPECT_EQ(std::get<std::int64_t>(count->front().front()), 1);
    ASSERT_TRUE(db->delete_setting("auto_mode"));
    EXPECT_EQ(db->get_setting("auto_mode").value(), std::nullopt);
    EXPECT_TRUE(db->delete_setting("never_set"));
}

TEST(QueueDbTest, WritesForAbsentIdsSucceedAndChangeNothing) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    insert_row(*db, "a", 100);
    EXPECT_TRUE(db->mark_failed("missing", "x"));
    EXPECT_TRUE(db->set_recording_state("missing", "queued"));
    EXPECT_TRUE(db->set_next_attempt_at("missing", 5));
    EXPECT_EQ(db->get_recording("missing").value(), std::nullopt);
    EXPECT_EQ(db->get_recording("a").value()->state, "queued");
}

TEST(QueueDbTest, MarkFailedStoresTheReason) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    insert_row(*db, "a", 100, "encoding");
    ASSERT_TRUE(db->mark_failed("a", "přerušeno — žádná data"));
    auto row = db->get_recording("a").value().value();
    EXPECT_EQ(row.state, "failed");
    EXPECT_EQ(row.last_error, "přerušeno — žádná data");
}

TEST(QueueDbTest, NewestFirstListing) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    // 25 rows; rows 20..24 share one creation second.
    for (int i = 0; i < 25; ++i) insert_row(*db, fmt::format("r{}", i), i < 20 ? 1000 + i : 2000);
    auto rows = db->query_recordings(std::string("SELECT ") + recording_columns +
                                         " FROM recordings ORDER BY created_at DESC, rowid DESC LIMIT ?1",
                                     {std::int64_t{20}});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 20u);
    EXPECT_EQ((*rows)[0].id, "r24");  // equal created_at: newest inserted first
    EXPECT_EQ((*rows)[4].id, "r20");
    EXPECT_EQ((*rows)[5].id, "r19");
    EXPECT_EQ((*rows)[19].id, "r5");
}

TEST(QueueDbTest, WrongColumnTypeIsADatabaseError) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    ASSERT_TRUE(db->lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES ('a', 'soon', 'queued', 1)", {}));
    auto row = db->get_recording("a");
    ASSERT_FALSE(row.has_value());
    ASSERT_TRUE(row.error().is<SqliteError>());
    EXPECT_NE(row.error().display().find("started_at_ms"), std::string::npos);
}

TEST(QueueDbTest, BadStatementIsADatabaseError) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    auto rows = db->query_recordings("SELECT id FROM nowhere");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().display(), "db: no such table: nowhere");
}

TEST(QueueDbTest, OpeningAFolderFails) {
    testsupport::TempDir dir;
    auto db = QueueDb::open(dir.path());
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().is<SqliteError>());
}

TEST(QueueDbTest, WaitsForAnotherConnectionsWriteLock) {
    testsupport::TempDir dir;
    auto db = open_db(dir / "queue.sqlite3");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "queue.sqlite3").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('k', 'other');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::thread committer([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    // Blocks on the other connection's lock until it commits, then overwrites its value.
    auto written = db->set_setting("k", "ours");
    committer.join();
    sqlite3_close(other);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(db->get_setting("k").value(), "ours");
}

}  // namespace
}  // namespace recorder_core::queue
