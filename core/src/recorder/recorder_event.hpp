#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace recorder_core::recorder {

// What the window shows of the recorder: "idle", "recording", "paused" or "encoding", the recording and
// the milliseconds of its running stretches.
struct RecorderSnapshot {
    std::string state = "idle";
    std::optional<std::string> rec_id;
    std::int64_t elapsed_ms = 0;

    bool operator==(const RecorderSnapshot&) const = default;
};

namespace event {
struct StateChanged {
    RecorderSnapshot snapshot;
    bool operator==(const StateChanged&) const = default;
};
struct RecordingQueued {
    std::string rec_id;
    bool operator==(const RecordingQueued&) const = default;
};
struct UploadStarted {
    std::string rec_id;
    bool operator==(const UploadStarted&) const = default;
};
struct Uploaded {
    std::string rec_id;
    std::string server_id;
    bool operator==(const Uploaded&) const = default;
};
struct Published {
    std::string rec_id;
    std::string title;
    std::string web_url;
    bool operator==(const Published&) const = default;
};
struct UploadRetry {
    std::string rec_id;
    std::int64_t attempts = 0;
    std::string error;
    bool operator==(const UploadRetry&) const = default;
};
struct UploadFailed {
    std::string rec_id;
    std::string error;
    bool operator==(const UploadFailed&) const = default;
};
struct RecordingDropped {
    std::string rec_id;
    std::string reason;
    bool operator==(const RecordingDropped&) const = default;
};
struct RecordingRekeyed {
    std::string old_id;
    std::string new_id;
    bool operator==(const RecordingRekeyed&) const = default;
};
struct Unpaired {
    // The generation of the device token that the server refused or that was missing (`api::ApiTarget`):
    // only that token may be forgotten. Absent: whatever token is held. Not part of the window payload.
    std::optional<std::uint64_t> token_generation;
    bool operator==(const Unpaired&) const = default;
};
}  // namespace event

// What the recorder, the uploader and the account check report to the application's event sink.
using RecorderEvent = std::variant<event::StateChanged, event::RecordingQueued, event::UploadStarted,
                                   event::Uploaded, event::Published, event::UploadRetry, event::UploadFailed,
                                   event::RecordingDropped, event::RecordingRekeyed, event::Unpaired>;

using RecorderListener = std::function<void(RecorderEvent)>;

// The event's tag, e.g. "state_changed".
const char* event_type(const RecorderEvent& event);

// One flat object: "type" first, then the variant's fields in order.
nlohmann::ordered_json to_json(const RecorderEvent& event);

}  // namespace recorder_core::recorder
