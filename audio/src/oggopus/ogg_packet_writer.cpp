#include "oggopus/ogg_packet_writer.hpp"

#include <ogg/ogg.h>

#include <limits>

namespace recorder_audio::oggopus {

struct OggPacketWriter::Stream {
    ogg_stream_state state{};
};

void OggPacketWriter::StreamDeleter::operator()(Stream* stream) const {
    ogg_stream_clear(&stream->state);
    delete stream;
}

OggPacketWriter::OggPacketWriter(BufferedFile file, std::uint32_t serial)
    : file_(std::move(file)), stream_(new Stream{}), serial_(serial) {
    ogg_stream_init(&stream_->state, static_cast<int>(serial));
}

OggPacketWriter::OggPacketWriter(OggPacketWriter&&) noexcept = default;
OggPacketWriter& OggPacketWriter::operator=(OggPacketWriter&&) noexcept = default;
OggPacketWriter::~OggPacketWriter() = default;

std::expected<void, std::string> OggPacketWriter::write_packet(std::span<const unsigned char> packet,
                                                               std::uint64_t granule, PacketEnd end) {
    ogg_packet op{};
    op.packet = const_cast<unsigned char*>(packet.data());
    op.bytes = static_cast<long>(packet.size());
    op.b_o_s = packet_no_ == 0 ? 1 : 0;
    op.e_o_s = end == PacketEnd::EndOfStream ? 1 : 0;
    op.granulepos = static_cast<ogg_int64_t>(granule);
    op.packetno = packet_no_;
    if (ogg_stream_packetin(&stream_->state, &op) != 0) return std::unexpected(std::string("libogg paket nepřijal"));
    ++packet_no_;
    if (end == PacketEnd::Normal) return {};
    // libogg's plain flush would also cut a page early once its body passes 4 KiB; the page ends where the
    // caller said, whatever its size (libogg still splits it at 255 lacing values).
    ogg_page page{};
    while (ogg_stream_flush_fill(&stream_->state, &page, std::numeric_limits<int>::max()) != 0) {
        auto header = file_.write(std::span<const unsigned char>(page.header, static_cast<std::size_t>(page.header_len)));
        if (!header) return std::unexpected(header.error().text());
        auto body = file_.write(std::span<const unsigned char>(page.body, static_cast<std::size_t>(page.body_len)));
        if (!body) return std::unexpected(body.error().text());
    }
    return {};
}

}  // namespace recorder_audio::oggopus
