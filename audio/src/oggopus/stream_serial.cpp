#include "oggopus/stream_serial.hpp"

#include <atomic>
#include <bit>

namespace recorder_audio::oggopus {

namespace {
std::atomic<std::uint32_t> counter{0};
}

std::uint32_t new_stream_serial(const recorder_core::Clock& clock) {
    const std::uint32_t n = counter.fetch_add(1);
    const auto ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(recorder_core::unix_ms(clock.wall_now())));
    const std::uint32_t time_part = std::rotl(ms, 7);
    return (time_part + n * 0x9E3779B1u) | 1u;
}

}  // namespace recorder_audio::oggopus
