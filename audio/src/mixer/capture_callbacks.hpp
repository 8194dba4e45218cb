#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mixer/mixer.hpp"
#include "mixer/sample_format.hpp"

namespace recorder_audio::mixer {

// What the audio device layer calls with each device buffer (interleaved frames of `channels` samples).
// Integer samples become floats in [-1, 1) as they are pushed (`sample_to_float`); nothing is allocated.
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

}  // namespace recorder_audio::mixer
