#pragma once

#include <cstdint>

#include "clock/clock.hpp"

namespace recorder_audio::oggopus {

// A new Ogg stream serial for a segment or joined file: the wall time mixed with a process-wide counter,
// so that two streams made in the same millisecond still differ, and always odd.
std::uint32_t new_stream_serial(const recorder_core::Clock& clock);

}  // namespace recorder_audio::oggopus
