#include "commands/recording_row.hpp"

#include "commands/json_null.hpp"

namespace norvexia_recorder_lib::commands {

nlohmann::ordered_json serialize_recording(const recorder_core::queue::Recording& row) {
    nlohmann::ordered_json j;
    j["id"] = row.id;
    j["started_at_ms"] = row.started_at_ms;
    j["duration_ms"] = or_null(row.duration_ms);
    j["title_hint"] = or_null(row.title_hint);
    j["file_path"] = or_null(row.file_path);
    j["file_size"] = or_null(row.file_size);
    j["state"] = row.state;
    j["server_id"] = or_null(row.server_id);
    j["web_url"] = or_null(row.web_url);
    j["upload_attempts"] = row.upload_attempts;
    j["next_attempt_at"] = row.next_attempt_at;
    j["last_error"] = or_null(row.last_error);
    j["uploaded_at"] = or_null(row.uploaded_at);
    j["published_at"] = or_null(row.published_at);
    j["created_at"] = row.created_at;
    return j;
}

}  // namespace norvexia_recorder_lib::commands
