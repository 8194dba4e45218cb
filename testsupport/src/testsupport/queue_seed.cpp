#include "testsupport/queue_seed.hpp"

#include <gtest/gtest.h>

#include "capture/tone_sink.hpp"
#include "recorder/segments.hpp"

namespace testsupport {

void seed_crashed_recording(recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
                            const std::string& id, std::int64_t length_ms) {
    ASSERT_TRUE(db.lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES (?1, 1000, 'recording', 1)", {id}));
    ASSERT_TRUE(recorder_core::capture::write_tone_segment(
        recorder_core::recorder::segment_path(data_dir, id, 0, "wav"), length_ms));
}

void seed_queued_recording(recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
                           const std::string& id) {
    const auto file = data_dir / "recordings" / (id + ".wav");
    ASSERT_TRUE(recorder_core::capture::write_tone_segment(file, 1000));
    ASSERT_TRUE(db.lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at, file_path, file_size, duration_ms) "
        "VALUES (?1, 1000, 'queued', 1, ?2, ?3, 1000)",
        {id, file.string(), static_cast<std::int64_t>(std::filesystem::file_size(file))}));
}

void script_publishing_server(HttpServer& server) {
    server.script("GET", "/api/me",
                  {Reply::json(200, R"({"email":"eva@example.test","device_name":"pracovna","name":"Eva"})")});
    server.script("POST", "/api/recordings", {Reply::json(201, R"({"id":"srv-1","status":"queued"})")});
    server.script("GET", "/api/recordings/srv-1",
                  {Reply::json(200, R"({"id":"srv-1","status":"done","title":"Porada","web_url":"https://n.test/m/1"})")});
}

}  // namespace testsupport
