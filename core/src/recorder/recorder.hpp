#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "capture/segment_sink.hpp"
#include "clock/clock.hpp"
#include "error/core_error.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder_event.hpp"

namespace recorder_core::recorder {

namespace recorder_state {
struct Idle {};
struct Recording {
    std::string rec_id;
    Clock::Instant resumed_at;      // start of the running stretch
    std::int64_t elapsed_before = 0;  // milliseconds of all closed stretches
    std::uint32_t segment = 0;      // the open segment, or the last closed one while paused
    bool paused = false;
};
struct Encoding {
    std::string rec_id;
    std::int64_t elapsed = 0;
};
}  // namespace recorder_state

using RecorderState = std::variant<recorder_state::Idle, recorder_state::Recording, recorder_state::Encoding>;

// Turns start, pause, resume and stop into segment files, queue rows and events. Not thread-safe: the
// application holds one mutex around every call, and the listener is called with it held.
class Recorder {
public:
    Recorder(std::filesystem::path data_dir, std::shared_ptr<queue::QueueDb> db,
             std::unique_ptr<capture::SegmentSink> sink, RecorderListener listener,
             std::shared_ptr<const Clock> clock = system_clock());

    RecorderSnapshot snapshot() const;
    const RecorderState& state() const { return state_; }

    std::expected<std::string, CoreError> start(std::optional<std::string> title_hint);
    std::expected<void, CoreError> pause();
    std::expected<void, CoreError> resume();
    // Closes the recording and gives its queued row. Always leaves the recorder idle.
    std::expected<queue::Recording, CoreError> stop();

    capture::Levels levels() const { return sink_->levels(); }
    std::optional<std::string> problem() const { return sink_->problem(); }
    bool writer_failed() const { return sink_->writer_failed(); }

    const std::shared_ptr<const capture::SegmentFormat>& format() const { return format_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path segment_path(const std::string& rec_id, std::uint32_t index) const;

private:
    void emit(RecorderEvent event) const;
    void emit_state() const;
    // Closes the running stretch; gives its length and the sink's error, if closing failed.
    std::pair<std::int64_t, std::optional<PlatformError>> close_stretch(const recorder_state::Recording& r);

    std::filesystem::path data_dir_;
    RecorderState state_;
    std::shared_ptr<queue::QueueDb> db_;
    std::unique_ptr<capture::SegmentSink> sink_;
    std::shared_ptr<const capture::SegmentFormat> format_;
    RecorderListener listener_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace recorder_core::recorder
