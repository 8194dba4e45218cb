#include "oggopus/segment_probe.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "oggopus/ogg_packet_reader.hpp"
#include "oggopus/opus_headers.hpp"
#include "oggopus/packet_duration.hpp"

namespace recorder_audio::oggopus {

std::expected<Inspection, recorder_core::PlatformError> inspect_ogg_opus(const std::filesystem::path& path) {
    auto reader = OggPacketReader::open(path);
    if (!reader) return std::unexpected(recorder_core::PlatformError(reader.error()));
    bool header_seen = false;
    std::uint64_t pre_skip_sum = 0;
    std::uint64_t samples = 0;
    Inspection result;
    for (;;) {
        auto packet = reader->next();
        if (!packet) {
            recorder_core::logging::logger("recorder_audio::oggopus")
                ->debug("{}: konec souboru je nedopsaný ({})", path.string(), packet.error());
            break;
        }
        if (!*packet) break;
        const auto bytes = **packet;
        if (auto head = read_opus_head(bytes)) {
            header_seen = true;
            pre_skip_sum += head->pre_skip;
        } else if (!is_opus_tags(bytes)) {
            result.packets += 1;
            samples += opus_packet_duration(bytes);
        }
    }
    if (!header_seen) {
        return std::unexpected(recorder_core::PlatformError::state(fmt::format("{} není Ogg/Opus soubor", path.string())));
    }
    result.duration_ms = static_cast<std::int64_t>((samples > pre_skip_sum ? samples - pre_skip_sum : 0) / 48);
    return result;
}

}  // namespace recorder_audio::oggopus
