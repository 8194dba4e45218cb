#include "queue/statement.hpp"

#include <fmt/format.h>

namespace recorder_core::queue {

namespace {

const char* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

// Reads one column with the type check of a row conversion: a NULL where a value is required, or a value
// of another type, is a database error.
class ColumnReader {
public:
    explicit ColumnReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::optional<std::int64_t> optional_int(int i) {
        const int type = sqlite3_column_type(stmt_, i);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type != SQLITE_INTEGER) return fail(i, type), std::nullopt;
        return sqlite3_column_int64(stmt_, i);
    }
    std::int64_t required_int(int i) {
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return fail(i, SQLITE_NULL), 0;
        return optional_int(i).value_or(0);
    }
    std::optional<std::string> optional_text(int i) {
        const int type = sqlite3_column_type(stmt_, i);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type != SQLITE_TEXT) return fail(i, type), std::nullopt;
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    std::string required_text(int i) {
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return fail(i, SQLITE_NULL), std::string();
        return optional_text(i).value_or(std::string());
    }

    const std::optional<SqliteError>& error() const { return error_; }

private:
    void fail(int i, int type) {
        if (error_) return;
        const char* name = sqlite3_column_name(stmt_, i);
        error_ = SqliteError{0, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), i,
                                            name ? name : "")};
    }

    sqlite3_stmt* stmt_;
    std::optional<SqliteError> error_;
};

}  // namespace

SqlValue optional_text(const std::optional<std::string>& value) {
    return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

SqlValue optional_int(const std::optional<std::int64_t>& value) {
    return value ? SqlValue(*value) : SqlValue(std::monostate{});
}

SqliteError sqlite_error(sqlite3* db, int code) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return SqliteError{code, message ? message : sqlite3_errstr(code)};
}

std::expected<Statement, CoreError> Statement::prepare(sqlite3* db, std::string_view sql,
                                                       std::span<const SqlValue> params) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        auto err = sqlite_error(db, rc);
        sqlite3_finalize(stmt);
        return std::unexpected(CoreError(err));
    }
    Statement statement(db, stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const SqlValue& value = params[i];
        if (auto* n = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(stmt, index, *n);
        } else if (auto* d = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else if (auto* s = std::get_if<std::string>(&value)) {
            rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) return std::unexpected(CoreError(sqlite_error(db, rc)));
    }
    return statement;
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

std::expected<bool, CoreError> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(CoreError(sqlite_error(db_, rc)));
}

std::expected<Recording, CoreError> Statement::recording() const {
    if (sqlite3_column_count(stmt_) < 15) {
        return std::unexpected(CoreError(SqliteError{SQLITE_RANGE, "column index out of range"}));
    }
    ColumnReader c(stmt_);
    Recording r;
    r.id = c.required_text(0);
    r.started_at_ms = c.required_int(1);
    r.duration_ms = c.optional_int(2);
    r.title_hint = c.optional_text(3);
    r.file_path = c.optional_text(4);
    r.file_size = c.optional_int(5);
    r.state = c.required_text(6);
    r.server_id = c.optional_text(7);
    r.web_url = c.optional_text(8);
    r.upload_attempts = c.required_int(9);
    r.next_attempt_at = c.required_int(10);
    r.last_error = c.optional_text(11);
    r.uploaded_at = c.optional_int(12);
    r.published_at = c.optional_int(13);
    r.created_at = c.required_int(14);
    if (c.error()) return std::unexpected(CoreError(*c.error()));
    return r;
}

SqlValue Statement::column(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt_, index);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, index));
        return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    default: return std::monostate{};
    }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

}  // namespace recorder_core::queue
