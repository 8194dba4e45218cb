#include "oggopus/join.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "oggopus/ogg_packet_reader.hpp"
#include "oggopus/oggopus_log.hpp"
#include "oggopus/opus_headers.hpp"
#include "oggopus/packet_duration.hpp"
#include "oggopus/stream_serial.hpp"

namespace recorder_audio::oggopus {

using recorder_core::IoError;
using recorder_core::PlatformError;
using recorder_core::capture::JoinReport;

namespace {

// The identification header of the first segment that has one: normally the first segment's. When that
// one is unreadable or lost its header, a later segment's header still lets the rest of the recording be
// joined instead of losing the whole meeting.
std::expected<OpusHeadFields, PlatformError> find_header(const std::vector<std::filesystem::path>& segments) {
    std::optional<PlatformError> first_failure;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto reader = OggPacketReader::open(segments[i]);
        if (!reader) {
            if (i == 0) first_failure = PlatformError(reader.error());
            continue;
        }
        for (;;) {
            auto packet = reader->next();
            if (!packet || !*packet) break;
            if (auto head = read_opus_head(**packet)) return *head;
        }
        if (i == 0) first_failure = PlatformError::state(fmt::format("{} nemá hlavičku OpusHead", segments[0].string()));
    }
    return std::unexpected(*first_failure);
}

}  // namespace

std::expected<void, PlatformError> write_last_packet(OggPacketWriter& writer, std::span<const unsigned char> packet,
                                                     std::uint64_t granule) {
    if (auto ok = writer.write_packet(packet, granule, PacketEnd::EndOfStream); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("rámec nelze zapsat: {}", ok.error())));
    }
    return {};
}

std::expected<JoinReport, PlatformError> join_ogg_segments(const std::vector<std::filesystem::path>& segments,
                                                           const std::filesystem::path& output,
                                                           const recorder_core::Clock& clock) {
    if (segments.empty()) return std::unexpected(PlatformError::state("žádné segmenty ke spojení"));
    std::error_code ec;
    if (output.has_parent_path()) {
        std::filesystem::create_directories(output.parent_path(), ec);
        if (ec) return std::unexpected(PlatformError(IoError{ec}));
    }
    auto header = find_header(segments);
    if (!header) return std::unexpected(header.error());

    const std::uint32_t serial = new_stream_serial(clock);
    auto file = BufferedFile::create(output);
    if (!file) return std::unexpected(PlatformError(file.error()));
    OggPacketWriter writer(std::move(*file), serial);
    if (auto ok = writer.write_packet(opus_head(header->channels, header->pre_skip), 0, PacketEnd::EndOfPage); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("OpusHead nelze zapsat: {}", ok.error())));
    }
    if (auto ok = writer.write_packet(opus_tags(), 0, PacketEnd::EndOfPage); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("OpusTags nelze zapsat: {}", ok.error())));
    }

    std::vector<unsigned char> pending;
    bool has_pending = false;
    std::uint64_t granule = 0;
    std::uint64_t since_page_end = 0;
    std::uint64_t written = 0;
    std::vector<std::string> skipped;
    JoinReport report;

    for (const auto& path : segments) {
        auto reader = OggPacketReader::open(path);
        if (!reader) {
            log()->warn("segment {} nelze otevřít: {}", path.string(), reader.error().text());
            skipped.push_back(path.string());
            report.unopened.push_back(path);
            continue;
        }
        std::uint64_t audio = 0;
        std::uint64_t packets = 0;
        for (;;) {
            auto packet = reader->next();
            if (!packet) {
                log()->info("segment {} je nedopsaný, beru {} rámců ({})", path.string(), audio, packet.error());
                // Not even its header could be read: whatever follows the damage may still be sound, so the
                // segment counts as unopened and its folder is kept.
                if (packets == 0) report.unopened.push_back(path);
                break;
            }
            if (!*packet) break;
            packets += 1;
            const auto bytes = **packet;
            if (is_opus_head(bytes) || is_opus_tags(bytes)) continue;
            audio += 1;
            if (has_pending) {
                const bool page_end = since_page_end + 1 >= PACKETS_PER_PAGE;
                auto ok = writer.write_packet(pending, granule, page_end ? PacketEnd::EndOfPage : PacketEnd::Normal);
                if (!ok) return std::unexpected(PlatformError::state(fmt::format("rámec nelze zapsat: {}", ok.error())));
                since_page_end = page_end ? 0 : since_page_end + 1;
                written += 1;
            }
            granule += opus_packet_duration(bytes);
            pending.assign(bytes.begin(), bytes.end());
            has_pending = true;
        }
        if (audio == 0) skipped.push_back(path.string());
    }

    if (!has_pending) {
        (void)writer.flush();
        return std::unexpected(PlatformError::state("spojená nahrávka je prázdná — segmenty neobsahují zvuk"));
    }
    if (auto ok = write_last_packet(writer, pending, granule); !ok) return std::unexpected(ok.error());
    written += 1;
    if (auto ok = writer.flush(); !ok) {
        return std::unexpected(PlatformError::state(fmt::format("spojený soubor nelze dopsat: {}", ok.error().text())));
    }
    { OggPacketWriter closing = std::move(writer); }

    if (!skipped.empty()) {
        log()->warn("{} segmentů bez zvuku přeskočeno: {}", skipped.size(), fmt::join(skipped, ", "));
    }
    const std::uint64_t pre_skip = header->pre_skip;
    report.duration_ms = static_cast<std::int64_t>((granule > pre_skip ? granule - pre_skip : 0) / 48);
    const auto size = std::filesystem::file_size(output, ec);
    if (ec) return std::unexpected(PlatformError(IoError{ec}));
    report.bytes = static_cast<std::int64_t>(size);
    log()->info("spojeno {} segmentů ({} rámců) do {} ({} ms, {} B)", segments.size(), written, output.string(),
                report.duration_ms, report.bytes);
    return report;
}

}  // namespace recorder_audio::oggopus
