#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capture/segment_format.hpp"
#include "error/core_error.hpp"

namespace recorder_core::capture {

// Levels in dB relative to full scale; -120 means silence or no data.
struct Levels {
    float mic_db = -120.0f;
    float system_db = -120.0f;
};

// Writes one segment file at a time for the recorder. At most one segment is open; after
// `finish_segment` returns, successfully or not, none is. Destroying a sink finishes its open segment.
class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    virtual std::expected<void, PlatformError> start_segment(const std::filesystem::path& path) = 0;
    virtual std::expected<void, PlatformError> finish_segment() = 0;
    // Cheap; polled on every watchdog tick.
    virtual Levels levels() const = 0;
    virtual std::shared_ptr<const SegmentFormat> format() const = 0;
    // A user text describing a current interruption.
    virtual std::optional<std::string> problem() const = 0;
    // The open segment's writer has failed.
    virtual bool writer_failed() const = 0;
};

}  // namespace recorder_core::capture
