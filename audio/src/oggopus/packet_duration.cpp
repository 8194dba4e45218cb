#include "oggopus/packet_duration.hpp"

namespace recorder_audio::oggopus {

std::uint32_t opus_packet_duration(std::span<const unsigned char> packet) {
    if (packet.empty()) return 0;
    const unsigned config = packet[0] >> 3;
    std::uint32_t frame_size = 0;
    if (config < 12) {
        constexpr std::uint32_t silk[] = {480, 960, 1920, 2880};
        frame_size = silk[config % 4];
    } else if (config < 16) {
        frame_size = config % 2 == 0 ? 480 : 960;
    } else {
        constexpr std::uint32_t celt[] = {120, 240, 480, 960};
        frame_size = celt[config % 4];
    }
    std::uint32_t frames = 0;
    switch (packet[0] & 3) {
        case 0: frames = 1; break;
        case 1:
        case 2: frames = 2; break;
        default: frames = packet.size() < 2 ? 0 : (packet[1] & 0x3F); break;
    }
    const std::uint32_t duration = frame_size * frames;
    return duration > 5760 ? 0 : duration;
}

}  // namespace recorder_audio::oggopus
