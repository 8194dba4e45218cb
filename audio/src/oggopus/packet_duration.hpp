#pragma once

#include <cstdint>
#include <span>

namespace recorder_audio::oggopus {

// Samples at 48 kHz that an Opus packet decodes to, read from its table-of-contents byte; 0 for an empty
// packet or one that claims more than 120 ms.
std::uint32_t opus_packet_duration(std::span<const unsigned char> packet);

}  // namespace recorder_audio::oggopus
