#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "error/core_error.hpp"
#include "oggopus/ogg_packet_writer.hpp"
#include "opus/opus_encoder.hpp"

namespace recorder_audio::oggopus {

inline constexpr std::size_t FRAME_FLOATS = 1920;  // 960 stereo pairs, 20 ms
inline constexpr std::uint64_t FRAME_DURATION = 960;
inline constexpr std::uint64_t PACKETS_PER_PAGE = 12;
inline constexpr std::size_t MAX_PACKET = 4000;
inline constexpr std::uint64_t FADE_IN_SILENT_FRAMES = 25;

// One open segment file. Frames are written one late, so that the last one can close the stream with a
// fade-out when the segment finishes. A page ends after every 12th packet and is then handed to the
// operating system, so a crash loses at most one page.
class OggOpusWriter {
public:
    OggOpusWriter(OggOpusWriter&&) noexcept;
    OggOpusWriter& operator=(OggOpusWriter&&) noexcept;
    // Finishes the file if that has not happened; a failure is logged.
    ~OggOpusWriter();

    std::expected<void, recorder_core::PlatformError> write_frame(std::span<const float> frame);
    // Writes the pending (or one silent) frame as the end of the stream and flushes the file. A second
    // call does nothing.
    std::expected<void, recorder_core::PlatformError> finish_segment_file();
    // The encoder, for the next segment of the same recording; none after a failed or missing finish.
    std::optional<opus::OpusEncoder> take_encoder();

    std::uint64_t frames() const { return frames_; }
    std::uint64_t packets() const { return packets_; }
    std::uint32_t serial() const { return serial_; }
    std::uint16_t pre_skip() const { return pre_skip_; }
    bool closed() const { return closed_; }

    // Encodes `samples` as one packet; exposed for the encoder continuity checks.
    std::expected<void, recorder_core::PlatformError> write_opus_frame(std::span<const float> samples, PacketEnd end);

private:
    friend std::expected<OggOpusWriter, recorder_core::PlatformError> create_ogg_segment(
        const std::filesystem::path&, std::uint32_t, opus::OpusEncoder, std::uint16_t);

    OggOpusWriter(OggPacketWriter ogg, opus::OpusEncoder encoder, std::uint32_t serial, std::uint16_t pre_skip);
    void close_ogg_segment();

    std::optional<opus::OpusEncoder> encoder_;
    std::optional<OggPacketWriter> ogg_;
    std::vector<unsigned char> packet_;
    std::vector<float> pending_;
    std::vector<float> incoming_;
    bool has_pending_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t packets_ = 0;
    std::uint64_t packets_since_page_end_ = 0;
    std::uint32_t serial_ = 0;
    std::uint16_t pre_skip_ = 0;
    bool fade_in_done_ = false;
    bool closed_ = false;
    bool finished_ok_ = false;
};

// Creates the file (and its folders), writes the two header pages and flushes them. On failure the
// encoder is destroyed.
std::expected<OggOpusWriter, recorder_core::PlatformError> create_ogg_segment(const std::filesystem::path& path,
                                                                              std::uint32_t serial,
                                                                              opus::OpusEncoder encoder,
                                                                              std::uint16_t pre_skip);

// Multiplies pair i of the frame by i / 960 (the start of a segment's sound).
void apply_fade_in(std::span<float> frame);
// Multiplies pair i of the frame by 1 - i / n (the end of a segment's sound).
void apply_fade_out(std::span<float> frame);

}  // namespace recorder_audio::oggopus
