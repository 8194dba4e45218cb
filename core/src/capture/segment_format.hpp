#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "error/core_error.hpp"

namespace recorder_core::capture {

struct JoinReport {
    std::int64_t duration_ms = 0;
    // Size of the output file as the file system reports it after writing.
    std::int64_t bytes = 0;
    // Segments the join could not open or of which not even the first packet could be read (as opposed to
    // empty or cut short ones): their sound may still be recoverable, so the segment folder must not be removed.
    std::vector<std::filesystem::path> unopened;
};

// The file kind of a sink's segments and how they are joined into one file. Stateless.
class SegmentFormat {
public:
    virtual ~SegmentFormat() = default;
    // File extension without the dot.
    virtual std::string extension() const = 0;
    // Joins the segments, in the given order, into `output`.
    virtual std::expected<JoinReport, PlatformError> join(const std::vector<std::filesystem::path>& segments,
                                                          const std::filesystem::path& output) const = 0;
};

}  // namespace recorder_core::capture
