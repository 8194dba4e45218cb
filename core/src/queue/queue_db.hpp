#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.hpp"
#include "queue/recording.hpp"
#include "queue/statement.hpp"

namespace recorder_core::queue {

using Params = std::initializer_list<SqlValue>;
using Row = std::vector<SqlValue>;

// The connection while its owner holds the database mutex; statements of Parts that run their own SQL.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}

    // Runs one statement that yields no rows; gives the number of rows it changed.
    std::expected<int, CoreError> execute(std::string_view sql, std::span<const SqlValue> params);
    std::expected<int, CoreError> execute(std::string_view sql, Params params) {
        return execute(sql, std::span<const SqlValue>(params.begin(), params.size()));
    }
    // Runs a SELECT and gives all its rows as plain values.
    std::expected<std::vector<Row>, CoreError> query(std::string_view sql, std::span<const SqlValue> params);
    std::expected<std::vector<Row>, CoreError> query(std::string_view sql, Params params) {
        return query(sql, std::span<const SqlValue>(params.begin(), params.size()));
    }
    std::expected<std::vector<Recording>, CoreError> query_recordings(std::string_view sql,
                                                                      std::span<const SqlValue> params);
    // The first row of a SELECT of the fifteen recording columns, or nothing.
    std::expected<std::optional<Recording>, CoreError> query_one_recording(std::string_view sql,
                                                                           std::span<const SqlValue> params);
    std::expected<std::optional<Recording>, CoreError> query_one_recording(std::string_view sql, Params params) {
        return query_one_recording(sql, std::span<const SqlValue>(params.begin(), params.size()));
    }

    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_;
};

// Exclusive use of the connection until it goes away.
class LockedConnection {
public:
    LockedConnection(std::mutex& mutex, sqlite3* db) : lock_(mutex), connection_(db) {}
    Connection* operator->() { return &connection_; }
    Connection& operator*() { return connection_; }

private:
    std::unique_lock<std::mutex> lock_;
    Connection connection_;
};

// "queue.sqlite3": the recordings queue and the settings, one SQLite connection behind one mutex.
class QueueDb {
public:
    static constexpr const char* file_name = "queue.sqlite3";

    // Opens (creating when missing) the database file and executes the schema batch.
    static std::expected<std::shared_ptr<QueueDb>, CoreError> open(const std::filesystem::path& file);

    QueueDb(const QueueDb&) = delete;
    QueueDb& operator=(const QueueDb&) = delete;
    ~QueueDb();

    LockedConnection lock();

    std::expected<std::vector<Recording>, CoreError> query_recordings(std::string_view sql, Params params = {});
    std::expected<std::optional<Recording>, CoreError> get_recording(const std::string& id);
    std::expected<void, CoreError> mark_failed(const std::string& id, const std::string& text);
    std::expected<void, CoreError> set_recording_state(const std::string& id, const std::string& state);
    std::expected<void, CoreError> set_next_attempt_at(const std::string& id, std::int64_t unix_s);

    std::expected<std::optional<std::string>, CoreError> get_setting(const std::string& key);
    std::expected<void, CoreError> set_setting(const std::string& key, const std::string& value);
    std::expected<void, CoreError> delete_setting(const std::string& key);

private:
    explicit QueueDb(sqlite3* db) : db_(db) {}
    std::expected<void, CoreError> execute(std::string_view sql, Params params);

    std::mutex mutex_;
    sqlite3* db_;
};

}  // namespace recorder_core::queue
