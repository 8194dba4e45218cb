#include "queue/queue_db.hpp"

namespace recorder_core::queue {

namespace {

constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
    id TEXT PRIMARY KEY,
    started_at_ms INTEGER NOT NULL,
    duration_ms INTEGER,
    title_hint TEXT,
    file_path TEXT,
    file_size INTEGER,
    state TEXT NOT NULL,
    server_id TEXT,
    web_url TEXT,
    upload_attempts INTEGER NOT NULL DEFAULT 0,
    next_attempt_at INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    uploaded_at INTEGER,
    published_at INTEGER,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS recordings_queue_idx ON recordings(state, next_attempt_at);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

}  // namespace

std::expected<int, CoreError> Connection::execute(std::string_view sql, std::span<const SqlValue> params) {
    auto stmt = Statement::prepare(db_, sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    return sqlite3_changes(db_);
}

std::expected<std::vector<Row>, CoreError> Connection::query(std::string_view sql, std::span<const SqlValue> params) {
    auto stmt = Statement::prepare(db_, sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Row> rows;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Row row;
        for (int i = 0; i < stmt->column_count(); ++i) row.push_back(stmt->column(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<Recording>, CoreError> Connection::query_recordings(std::string_view sql,
                                                                              std::span<const SqlValue> params) {
    auto stmt = Statement::prepare(db_, sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Recording> rows;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto row = stmt->recording();
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<std::optional<Recording>, CoreError> Connection::query_one_recording(
    std::string_view sql, std::span<const SqlValue> params) {
    auto stmt = Statement::prepare(db_, sql, params);
    if (!stmt) return std::unexpected(stmt.error());
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<Recording>();
    auto row = stmt->recording();
    if (!row) return std::unexpected(row.error());
    return std::optional<Recording>(std::move(*row));
}

std::expected<std::shared_ptr<QueueDb>, CoreError> QueueDb::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto err = sqlite_error(db, rc);
        sqlite3_close(db);
        return std::unexpected(CoreError(err));
    }
    std::shared_ptr<QueueDb> handle(new QueueDb(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(CoreError(sqlite_error(db, rc)));
    return handle;
}

QueueDb::~QueueDb() { sqlite3_close(db_); }

LockedConnection QueueDb::lock() { return LockedConnection(mutex_, db_); }

std::expected<void, CoreError> QueueDb::execute(std::string_view sql, Params params) {
    auto done = lock()->execute(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<std::vector<Recording>, CoreError> QueueDb::query_recordings(std::string_view sql, Params params) {
    return lock()->query_recordings(sql, std::span<const SqlValue>(params.begin(), params.size()));
}

std::expected<std::optional<Recording>, CoreError> QueueDb::get_recording(const std::string& id) {
    const std::string sql = std::string("SELECT ") + recording_columns + " FROM recordings WHERE id=?1";
    return lock()->query_one_recording(sql, {id});
}

std::expected<void, CoreError> QueueDb::mark_failed(const std::string& id, const std::string& text) {
    return execute("UPDATE recordings SET state=?1, last_error=?2 WHERE id=?3", {state::failed, text, id});
}

std::expected<void, CoreError> QueueDb::set_recording_state(const std::string& id, const std::string& state) {
    return execute("UPDATE recordings SET state=?1 WHERE id=?2", {state, id});
}

std::expected<void, CoreError> QueueDb::set_next_attempt_at(const std::string& id, std::int64_t unix_s) {
    return execute("UPDATE recordings SET next_attempt_at=?1 WHERE id=?2", {unix_s, id});
}

std::expected<std::optional<std::string>, CoreError> QueueDb::get_setting(const std::string& key) {
    auto rows = lock()->query("SELECT value FROM settings WHERE key=?1", {key});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<std::string>();
    auto* text = std::get_if<std::string>(&rows->front().front());
    if (!text) return std::unexpected(CoreError(SqliteError{0, "Invalid column type at index: 0, name: value"}));
    return std::optional<std::string>(*text);
}

std::expected<void, CoreError> QueueDb::set_setting(const std::string& key, const std::string& value) {
    return execute("INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                   {key, value});
}

std::expected<void, CoreError> QueueDb::delete_setting(const std::string& key) {
    return execute("DELETE FROM settings WHERE key=?1", {key});
}

}  // namespace recorder_core::queue
