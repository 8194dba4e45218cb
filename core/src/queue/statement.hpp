#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/core_error.hpp"
#include "queue/recording.hpp"

namespace recorder_core::queue {

// A statement parameter or a column value: NULL, a 64-bit integer, a real or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

SqlValue optional_text(const std::optional<std::string>& value);
SqlValue optional_int(const std::optional<std::int64_t>& value);

SqliteError sqlite_error(sqlite3* db, int code);

// One prepared statement, finalized when it goes away.
class Statement {
public:
    static std::expected<Statement, CoreError> prepare(sqlite3* db, std::string_view sql,
                                                       std::span<const SqlValue> params);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // True while a row is available; false when done.
    std::expected<bool, CoreError> step();

    std::expected<Recording, CoreError> recording() const;
    SqlValue column(int index) const;
    int column_count() const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace recorder_core::queue
