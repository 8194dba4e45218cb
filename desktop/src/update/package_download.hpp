#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "update/update.hpp"
#include "update/update_error.hpp"

namespace norvexia_recorder_lib::update {

struct DownloadLimits {
    // A download that receives nothing for this long fails.
    std::chrono::milliseconds stall{30'000};
    // A package announced or received larger than this fails: it is held in memory whole.
    std::uint64_t max_bytes = 512ULL << 20;
};

// Called for each chunk received, with its length and the package's announced length, if any.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Fetches the update's package into memory. Redirects are followed (https only, plain http as well for a
// test build's loopback releases). `on_complete` is called once after the last chunk.
std::expected<std::vector<std::uint8_t>, UpdateError> download_package(const Update& update, const ChunkCallback& on_chunk,
                                                                       const std::function<void()>& on_complete,
                                                                       const DownloadLimits& limits = {});

}  // namespace norvexia_recorder_lib::update
