#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/segment_format.hpp"
#include "error/core_error.hpp"
#include "queue/queue_db.hpp"

namespace recorder_core::recorder {

// Finishes what an earlier run left unfinished: joins recordings that were open or being joined, rebuilds
// failed recordings from their segments and puts interrupted uploads back into the queue. Gives the
// restored ids in the order they were restored. Runs at start-up before anything else uses the queue.
std::expected<std::vector<std::string>, CoreError> recover_orphans(queue::QueueDb& db,
                                                                   const std::filesystem::path& data_dir,
                                                                   const capture::SegmentFormat& format);

}  // namespace recorder_core::recorder
