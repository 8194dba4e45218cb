#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recorder_core::queue {

// Values of the `state` column.
namespace state {
inline constexpr const char* recording = "recording";
inline constexpr const char* encoding = "encoding";
inline constexpr const char* queued = "queued";
inline constexpr const char* uploading = "uploading";
inline constexpr const char* uploaded = "uploaded";
inline constexpr const char* published = "published";
inline constexpr const char* failed = "failed";
inline constexpr const char* deleted = "deleted";
}  // namespace state

// Every query that yields `Recording` rows selects these columns in this order.
inline constexpr const char* recording_columns =
    "id, started_at_ms, duration_ms, title_hint, file_path, file_size, state, server_id, web_url, "
    "upload_attempts, next_attempt_at, last_error, uploaded_at, published_at, created_at";

// One row of the `recordings` table.
struct Recording {
    std::string id;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> title_hint;
    std::optional<std::string> file_path;
    std::optional<std::int64_t> file_size;
    std::string state;
    std::optional<std::string> server_id;
    std::optional<std::string> web_url;
    std::int64_t upload_attempts = 0;
    std::int64_t next_attempt_at = 0;
    std::optional<std::string> last_error;
    std::optional<std::int64_t> uploaded_at;
    std::optional<std::int64_t> published_at;
    std::int64_t created_at = 0;

    bool operator==(const Recording&) const = default;
};

}  // namespace recorder_core::queue
