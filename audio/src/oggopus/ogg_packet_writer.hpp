#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "oggopus/buffered_file.hpp"

namespace recorder_audio::oggopus {

enum class PacketEnd { Normal, EndOfPage, EndOfStream };

// Writes one Ogg logical stream packet by packet. Pages end only where the caller says so (and on the
// end-of-stream packet); the first page is marked as the stream's beginning.
class OggPacketWriter {
public:
    OggPacketWriter(BufferedFile file, std::uint32_t serial);
    OggPacketWriter(OggPacketWriter&&) noexcept;
    OggPacketWriter& operator=(OggPacketWriter&&) noexcept;
    ~OggPacketWriter();

    // Fails with a text describing what went wrong (a file error in its system text).
    std::expected<void, std::string> write_packet(std::span<const unsigned char> packet, std::uint64_t granule,
                                                  PacketEnd end);
    std::expected<void, recorder_core::IoError> flush() { return file_.flush(); }
    void sync_to_disk() { file_.sync_to_disk(); }
    std::uint32_t serial() const { return serial_; }

private:
    struct Stream;
    struct StreamDeleter {
        void operator()(Stream* stream) const;
    };

    BufferedFile file_;
    std::unique_ptr<Stream, StreamDeleter> stream_;
    std::uint32_t serial_;
    std::int64_t packet_no_ = 0;
};

}  // namespace recorder_audio::oggopus
