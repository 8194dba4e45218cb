#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mixer/mixer.hpp"

namespace recorder_audio::mixer {

// What the audio device layer calls with each device buffer (interleaved frames of `channels` samples).
// Integer samples become floats in [-1, 1) before the push.
void on_microphone_f32(Mixer& mixer, std::span<const float> buffer, std::size_t channels);
void on_microphone_i16(Mixer& mixer, std::span<const std::int16_t> buffer, std::size_t channels);
void on_microphone_i32(Mixer& mixer, std::span<const std::int32_t> buffer, std::size_t channels);
void on_microphone_u16(Mixer& mixer, std::span<const std::uint16_t> buffer, std::size_t channels);
void on_system_f32(Mixer& mixer, std::span<const float> buffer, std::size_t channels);
void on_system_i16(Mixer& mixer, std::span<const std::int16_t> buffer, std::size_t channels);
void on_system_i32(Mixer& mixer, std::span<const std::int32_t> buffer, std::size_t channels);
void on_system_u16(Mixer& mixer, std::span<const std::uint16_t> buffer, std::size_t channels);

// The silent output stream only keeps the output device running, so that loopback delivers buffers even
// when nothing plays.
void fill_silence_f32(std::span<float> buffer);
void fill_silence_i16(std::span<std::int16_t> buffer);
void fill_silence_i32(std::span<std::int32_t> buffer);
void fill_silence_u16(std::span<std::uint16_t> buffer);

// The conversions, one sample at a time.
inline float sample_to_float(float x) { return x; }
inline float sample_to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
inline float sample_to_float(std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); }
inline float sample_to_float(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

}  // namespace recorder_audio::mixer
