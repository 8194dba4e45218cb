#include "mixer/capture_callbacks.hpp"

#include <algorithm>

namespace recorder_audio::mixer {

void on_microphone_f32(Mixer& m, std::span<const float> b, std::size_t c) { m.push(Source::Microphone, b, c); }
void on_microphone_i16(Mixer& m, std::span<const std::int16_t> b, std::size_t c) { m.push(Source::Microphone, b, c); }
void on_microphone_i32(Mixer& m, std::span<const std::int32_t> b, std::size_t c) { m.push(Source::Microphone, b, c); }
void on_microphone_u16(Mixer& m, std::span<const std::uint16_t> b, std::size_t c) { m.push(Source::Microphone, b, c); }
void on_system_f32(Mixer& m, std::span<const float> b, std::size_t c) { m.push(Source::System, b, c); }
void on_system_i16(Mixer& m, std::span<const std::int16_t> b, std::size_t c) { m.push(Source::System, b, c); }
void on_system_i32(Mixer& m, std::span<const std::int32_t> b, std::size_t c) { m.push(Source::System, b, c); }
void on_system_u16(Mixer& m, std::span<const std::uint16_t> b, std::size_t c) { m.push(Source::System, b, c); }

void fill_silence_f32(std::span<float> b) { std::fill(b.begin(), b.end(), 0.0f); }
void fill_silence_i16(std::span<std::int16_t> b) { std::fill(b.begin(), b.end(), std::int16_t{0}); }
void fill_silence_i32(std::span<std::int32_t> b) { std::fill(b.begin(), b.end(), 0); }
void fill_silence_u16(std::span<std::uint16_t> b) { std::fill(b.begin(), b.end(), std::uint16_t{0x8000}); }

}  // namespace recorder_audio::mixer
