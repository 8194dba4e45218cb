#include "recorder/recorder_event.hpp"

#include "util/overloaded.hpp"

namespace recorder_core::recorder {

const char* event_type(const RecorderEvent& event) {
    static constexpr const char* names[] = {"state_changed", "recording_queued",   "upload_started",
                                            "uploaded",      "published",          "upload_retry",
                                            "upload_failed", "recording_dropped", "recording_rekeyed",
                                            "unpaired"};
    return names[event.index()];
}

nlohmann::ordered_json to_json(const RecorderEvent& event) {
    nlohmann::ordered_json j;
    j["type"] = event_type(event);
    std::visit(Overloaded{
                   [&](const event::StateChanged& e) {
                       j["state"] = e.snapshot.state;
                       if (e.snapshot.rec_id) {
                           j["rec_id"] = *e.snapshot.rec_id;
                           j["elapsed_ms"] = e.snapshot.elapsed_ms;
                       } else {
                           j["rec_id"] = nullptr;
                           j["elapsed_ms"] = nullptr;
                       }
                   },
                   [&](const event::RecordingQueued& e) { j["rec_id"] = e.rec_id; },
                   [&](const event::UploadStarted& e) { j["rec_id"] = e.rec_id; },
                   [&](const event::Uploaded& e) {
                       j["rec_id"] = e.rec_id;
                       j["server_id"] = e.server_id;
                   },
                   [&](const event::Published& e) {
                       j["rec_id"] = e.rec_id;
                       j["title"] = e.title;
                       j["web_url"] = e.web_url;
                   },
                   [&](const event::UploadRetry& e) {
                       j["rec_id"] = e.rec_id;
                       j["attempts"] = e.attempts;
                       j["error"] = e.error;
                   },
                   [&](const event::UploadFailed& e) {
                       j["rec_id"] = e.rec_id;
                       j["error"] = e.error;
                   },
                   [&](const event::RecordingDropped& e) {
                       j["rec_id"] = e.rec_id;
                       j["reason"] = e.reason;
                   },
                   [&](const event::RecordingRekeyed& e) {
                       j["old_id"] = e.old_id;
                       j["new_id"] = e.new_id;
                   },
                   [](const event::Unpaired&) {},
               },
               event);
    return j;
}

}  // namespace recorder_core::recorder
