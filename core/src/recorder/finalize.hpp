#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/segment_format.hpp"
#include "error/core_error.hpp"
#include "queue/queue_db.hpp"

namespace recorder_core::recorder {

// A path as stored in the queue: bytes that are not well-formed UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Joins the segments of `rec_id` into "recordings" / rec_id.ext, queues the row with the joined file's size
// and length, forces the joined file to the disk, removes the segment folder and gives the row as stored.
// A failure marks the row "failed" with its text and keeps the segments; a joined file that cannot be forced
// to the disk is queued but keeps them too. A segment folder that cannot be read is an `Io` error that
// leaves the row as it was.
std::expected<queue::Recording, CoreError> finalize_recording(queue::QueueDb& db, const std::filesystem::path& data_dir,
                                                              const std::string& rec_id,
                                                              const capture::SegmentFormat& format);

// `finalize_recording` when the segment folder holds at least one segment of the format; nothing (and no
// change to the database) otherwise. A folder that cannot be read is an `Io` error.
std::expected<std::optional<queue::Recording>, CoreError> reencode_from_segments(queue::QueueDb& db,
                                                                                 const std::filesystem::path& data_dir,
                                                                                 const std::string& rec_id,
                                                                                 const capture::SegmentFormat& format);

}  // namespace recorder_core::recorder
