#include "testsupport/queue_seed.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "capture/tone_sink.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "opus/opus_encoder.hpp"
#include "recorder/segments.hpp"

namespace testsupport {

namespace {

// An Ogg/Opus segment of `length_ms` of silence (whole 20 ms frames), closed as a finished segment is. It
// has no pre-skip, as a segment that continues a recording, so that it lasts exactly that long.
void write_silent_ogg_segment(const std::filesystem::path& path, std::int64_t length_ms) {
    auto encoder = recorder_audio::opus::OpusEncoder::create();
    ASSERT_TRUE(encoder.has_value());
    auto writer = recorder_audio::oggopus::create_ogg_segment(path, 1, std::move(*encoder), 0);
    ASSERT_TRUE(writer.has_value());
    const std::vector<float> frame(recorder_audio::oggopus::FRAME_FLOATS, 0.0f);
    for (std::int64_t at = 0; at < length_ms; at += 20) ASSERT_TRUE(writer->write_frame(frame).has_value());
    ASSERT_TRUE(writer->finish_segment_file().has_value());
}

}  // namespace

void seed_crashed_recording(recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
                            const std::string& id, std::int64_t length_ms, const std::string& extension) {
    ASSERT_TRUE(db.lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES (?1, 1000, 'recording', 1)", {id}));
    const auto segment = recorder_core::recorder::segment_path(data_dir, id, 0, extension);
    if (extension == "ogg") {
        write_silent_ogg_segment(segment, length_ms);
    } else {
        ASSERT_TRUE(recorder_core::capture::write_tone_segment(segment, length_ms));
    }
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
