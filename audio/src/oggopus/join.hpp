#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "capture/segment_format.hpp"
#include "clock/clock.hpp"
#include "error/core_error.hpp"
#include "oggopus/ogg_packet_writer.hpp"

namespace recorder_audio::oggopus {

inline const char* ogg_extension() { return "ogg"; }

// Copies the audio packets of the segments, in order, into one new Ogg/Opus stream with fresh headers and
// continuous granule positions, without re-encoding. Segments that cannot be opened, are cut short or hold
// no audio are skipped (those that could not be opened are listed in the report).
std::expected<recorder_core::capture::JoinReport, recorder_core::PlatformError> join_ogg_segments(
    const std::vector<std::filesystem::path>& segments, const std::filesystem::path& output,
    const recorder_core::Clock& clock);

// Writes the final packet of a stream with the end-of-stream mark.
std::expected<void, recorder_core::PlatformError> write_last_packet(OggPacketWriter& writer,
                                                                    std::span<const unsigned char> packet,
                                                                    std::uint64_t granule);

}  // namespace recorder_audio::oggopus
