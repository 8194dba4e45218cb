#include "oggopus/ogg_opus_writer.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <opus/opus.h>

#include "logging/log.hpp"
#include "oggopus/oggopus_log.hpp"
#include "oggopus/opus_headers.hpp"

namespace recorder_audio::oggopus {

using recorder_core::IoError;
using recorder_core::PlatformError;

void apply_fade_in(std::span<float> frame) {
    const std::size_t pairs = frame.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(FRAME_DURATION);
        frame[2 * i] *= gain;
        frame[2 * i + 1] *= gain;
    }
}

void apply_fade_out(std::span<float> frame) {
    const std::size_t pairs = frame.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const float gain = 1.0f - static_cast<float>(i) / static_cast<float>(pairs);
        frame[2 * i] *= gain;
        frame[2 * i + 1] *= gain;
    }
}

std::expected<OggOpusWriter, PlatformError> create_ogg_segment(const std::filesystem::path& path, std::uint32_t serial,
                                                              opus::OpusEncoder encoder, std::uint16_t pre_skip) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(PlatformError(IoError{ec}));
    }
    auto file = BufferedFile::create(path);
    if (!file) return std::unexpected(PlatformError(file.error()));
    OggPacketWriter ogg(std::move(*file), serial);
    const auto head = opus_head(static_cast<std::uint8_t>(encoder.channels()), pre_skip);
    if (auto ok = ogg.write_packet(head, 0, PacketEnd::EndOfPage); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("OpusHead nelze zapsat: {}", ok.error())));
    }
    if (auto ok = ogg.write_packet(opus_tags(), 0, PacketEnd::EndOfPage); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("OpusTags nelze zapsat: {}", ok.error())));
    }
    if (auto ok = ogg.flush(); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("hlavičku nelze uložit: {}", ok.error().text())));
    }
    return OggOpusWriter(std::move(ogg), std::move(encoder), serial, pre_skip);
}

OggOpusWriter::OggOpusWriter(OggPacketWriter ogg, opus::OpusEncoder encoder, std::uint32_t serial,
                             std::uint16_t pre_skip)
    : encoder_(std::move(encoder)),
      ogg_(std::move(ogg)),
      packet_(MAX_PACKET, 0),
      pending_(FRAME_FLOATS, 0.0f),
      incoming_(FRAME_FLOATS, 0.0f),
      serial_(serial),
      pre_skip_(pre_skip) {}

OggOpusWriter::OggOpusWriter(OggOpusWriter&& other) noexcept
    : encoder_(std::move(other.encoder_)),
      ogg_(std::move(other.ogg_)),
      packet_(std::move(other.packet_)),
      pending_(std::move(other.pending_)),
      incoming_(std::move(other.incoming_)),
      has_pending_(other.has_pending_),
      frames_(other.frames_),
      packets_(other.packets_),
      packets_since_page_end_(other.packets_since_page_end_),
      serial_(other.serial_),
      pre_skip_(other.pre_skip_),
      fade_in_done_(other.fade_in_done_),
      closed_(other.closed_),
      finished_ok_(other.finished_ok_) {
    other.ogg_.reset();
    other.encoder_.reset();
}

OggOpusWriter& OggOpusWriter::operator=(OggOpusWriter&& other) noexcept {
    if (this != &other) {
        close_ogg_segment();
        encoder_ = std::move(other.encoder_);
        ogg_ = std::move(other.ogg_);
        packet_ = std::move(other.packet_);
        pending_ = std::move(other.pending_);
        incoming_ = std::move(other.incoming_);
        has_pending_ = other.has_pending_;
        frames_ = other.frames_;
        packets_ = other.packets_;
        packets_since_page_end_ = other.packets_since_page_end_;
        serial_ = other.serial_;
        pre_skip_ = other.pre_skip_;
        fade_in_done_ = other.fade_in_done_;
        closed_ = other.closed_;
        finished_ok_ = other.finished_ok_;
        other.ogg_.reset();
        other.encoder_.reset();
    }
    return *this;
}

OggOpusWriter::~OggOpusWriter() { close_ogg_segment(); }

void OggOpusWriter::close_ogg_segment() {
    if (!ogg_) return;  // moved from
    if (auto ok = finish_segment_file(); !ok) log()->warn("segment nelze uzavřít: {}", ok.error().display());
}

std::expected<void, PlatformError> OggOpusWriter::write_frame(std::span<const float> frame) {
    if (closed_) return std::unexpected(PlatformError::state("segment je už uzavřený"));
    if (frame.size() != FRAME_FLOATS) {
        return std::unexpected(PlatformError::state(fmt::format("rámec má {} vzorků, čekám {}", frame.size(), FRAME_FLOATS)));
    }
    std::vector<float>& copy = incoming_;
    std::copy(frame.begin(), frame.end(), copy.begin());
    if (!fade_in_done_) {
        // Leading digital silence is kept as it is; the first sound (or the 26th frame) starts with a ramp
        // so that the segment does not open with a click.
        const bool silent = std::all_of(copy.begin(), copy.end(), [](float x) { return x == 0.0f; });
        if (!(silent && frames_ < FADE_IN_SILENT_FRAMES)) {
            apply_fade_in(copy);
            fade_in_done_ = true;
        }
    }
    frames_ += 1;
    const bool had_pending = has_pending_;
    std::swap(pending_, incoming_);
    has_pending_ = true;
    if (had_pending) {
        // `incoming_` now holds the frame that was pending.
        const PacketEnd end = packets_since_page_end_ + 1 >= PACKETS_PER_PAGE ? PacketEnd::EndOfPage : PacketEnd::Normal;
        return write_opus_frame(incoming_, end);
    }
    return {};
}

std::expected<void, PlatformError> OggOpusWriter::write_opus_frame(std::span<const float> samples, PacketEnd end) {
    if (!encoder_) return std::unexpected(PlatformError::state("enkodér už patří dalšímu segmentu"));
    const int channels = encoder_->channels();
    const auto count = samples.size();
    if (count < static_cast<std::size_t>(channels) || count % static_cast<std::size_t>(channels) != 0) {
        return std::unexpected(
            PlatformError::state(fmt::format("Opus: {} vzorků není celý rámec pro {} kanály", count, channels)));
    }
    const opus_int32 bytes = opus_encode_float(encoder_->state(), samples.data(), static_cast<int>(count) / channels,
                                               packet_.data(), static_cast<opus_int32>(packet_.size()));
    if (bytes < 0) return std::unexpected(PlatformError::state(opus::opus_error("zakódování rámce", bytes)));
    packets_ += 1;
    const std::uint64_t granule = packets_ * FRAME_DURATION + pre_skip_;
    auto written = ogg_->write_packet(std::span<const unsigned char>(packet_.data(), static_cast<std::size_t>(bytes)),
                                      granule, end);
    if (!written) return std::unexpected(PlatformError::state(fmt::format("rámec nelze zapsat: {}", written.error())));
    if (end == PacketEnd::Normal) {
        packets_since_page_end_ += 1;
        return {};
    }
    packets_since_page_end_ = 0;
    if (auto ok = ogg_->flush(); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("stránku nelze uložit: {}", ok.error().text())));
    }
    return {};
}

std::expected<void, PlatformError> OggOpusWriter::finish_segment_file() {
    if (closed_) return {};
    closed_ = true;
    std::vector<float> last(FRAME_FLOATS, 0.0f);
    if (has_pending_) {
        std::swap(last, pending_);
        has_pending_ = false;
    } else {
        frames_ += 1;
    }
    apply_fade_out(last);
    if (auto ok = write_opus_frame(last, PacketEnd::EndOfStream); !ok) return ok;
    if (auto ok = ogg_->flush(); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("segment nelze dopsat: {}", ok.error().text())));
    }
    ogg_->sync_to_disk();
    finished_ok_ = true;
    return {};
}

std::optional<opus::OpusEncoder> OggOpusWriter::take_encoder() {
    if (!finished_ok_) return std::nullopt;
    std::optional<opus::OpusEncoder> out = std::move(encoder_);
    encoder_.reset();
    return out;
}

}  // namespace recorder_audio::oggopus
