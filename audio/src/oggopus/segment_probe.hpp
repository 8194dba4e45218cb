#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "error/core_error.hpp"

namespace recorder_audio::oggopus {

struct Inspection {
    std::int64_t duration_ms = 0;
    std::uint64_t packets = 0;  // audio packets
};

// What a segment file holds, read up to its end or to the first torn page.
std::expected<Inspection, recorder_core::PlatformError> inspect_ogg_opus(const std::filesystem::path& path);

}  // namespace recorder_audio::oggopus
