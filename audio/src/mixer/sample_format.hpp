#pragma once

#include <cstdint>

namespace recorder_audio::mixer {

// Device samples as floats in [-1, 1), one sample at a time.
inline float sample_to_float(float x) { return x; }
inline float sample_to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float sample_to_float(std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
inline float sample_to_float(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

}  // namespace recorder_audio::mixer
