#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock.hpp"
#include "error/core_error.hpp"
#include "logging/log.hpp"
#include "mixer/mixer.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "opus/opus_encoder.hpp"

namespace recorder_audio::capture {

inline constexpr std::chrono::milliseconds FRAME_TIME{20};
inline constexpr std::chrono::milliseconds WRITER_TICK{5};
// The failure of a writer thread that ended abnormally.
inline constexpr const char* WRITER_CRASHED = "zapisovač spadl";
// More frames than this due at once means the writer fell behind and is catching up.
inline constexpr std::int64_t LAG_WARNING_FRAMES = 24;

// The writer's failure text, written only by the writer thread and read by the session.
struct FailureSlot {
    mutable std::mutex lock;
    std::optional<std::string> text;

    std::optional<std::string> get() const {
        std::lock_guard guard(lock);
        return text;
    }
    void set(std::string value) {
        std::lock_guard guard(lock);
        text = std::move(value);
    }
};

struct SegmentReport {
    std::uint64_t frames = 0;
    std::int64_t duration_ms = 0;
    mixer::InputCounts microphone;
    mixer::InputCounts system;
};

// Everything the writer thread owns while a segment is open.
struct SegmentWriter {
    oggopus::OggOpusWriter writer;
    std::vector<float> frame = std::vector<float>(mixer::FRAME_FLOATS, 0.0f);
    recorder_core::Clock::Instant started;
    std::shared_ptr<mixer::Mixer> mixer;
    std::uint64_t frames_taken = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<FailureSlot> failure;
    std::shared_ptr<const recorder_core::Clock> clock;
    // Looked up here, on the thread that opens the segment: the writer thread must not search the loggers.
    std::shared_ptr<spdlog::logger> log = recorder_core::logging::logger("recorder_audio::capture");
};

using WriterResult = std::expected<std::pair<SegmentReport, opus::OpusEncoder>, recorder_core::PlatformError>;

// Writes every 20 ms frame due by `now` since the segment started, however many that is.
std::expected<void, recorder_core::PlatformError> write_due_frames(SegmentWriter& writer,
                                                                   recorder_core::Clock::Instant now);

// The writer thread's work: ticks every 5 ms until the stop flag is set, then writes the frames still due
// and finishes the file. On a write failure the failure slot gets its text and the levels are cleared.
WriterResult run_segment_writer(SegmentWriter writer);

// What the writer thread leaves for the session: the result, or none when the thread died abnormally.
struct WriterOutcome {
    std::optional<WriterResult> result;
};

// The thread's body: runs the writer and keeps its result; nothing escapes the thread.
void segment_writer_thread_main(SegmentWriter writer, std::shared_ptr<WriterOutcome> outcome);

}  // namespace recorder_audio::capture
