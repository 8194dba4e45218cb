#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"

namespace testsupport {

// A row that a crash left "recording", with one segment of `length_ms` in its segment folder: the placeholder
// tone's WAV ("wav"), or Ogg/Opus silence as the audio session writes it ("ogg").
void seed_crashed_recording(recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
                            const std::string& id, std::int64_t length_ms, const std::string& extension = "wav");

// A joined one-second recording waiting in the queue ("queued", file under "recordings").
void seed_queued_recording(recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
                           const std::string& id);

// A server of a paired account that accepts one upload as "srv-1" and reports its minutes as done.
void script_publishing_server(HttpServer& server);

}  // namespace testsupport
