#include "mixer/capture_callbacks.hpp"

#include <algorithm>
#include <vector>

namespace recorder_audio::mixer {

namespace {

enum class Source { Microphone, System };

template <typename T>
void convert_and_push(Mixer& mixer, std::span<const T> buffer, std::size_t channels, Source source) {
    // One buffer per audio thread, grown once to the device's buffer size and then reused.
    thread_local std::vector<float> converted;
    converted.resize(buffer.size());
    std::transform(buffer.begin(), buffer.end(), converted.begin(), [](T x) { return sample_to_float(x); });
    if (source == Source::Microphone) {
        mixer_push_microphone(mixer, converted, channels);
    } else {
        mixer_push_system(mixer, converted, channels);
    }
}

}  // namespace

void on_microphone_f32(Mixer& m, std::span<const float> b, std::size_t c) { mixer_push_microphone(m, b, c); }
void on_microphone_i16(Mixer& m, std::span<const std::int16_t> b, std::size_t c) {
    convert_and_push(m, b, c, Source::Microphone);
}
void on_microphone_i32(Mixer& m, std::span<const std::int32_t> b, std::size_t c) {
    convert_and_push(m, b, c, Source::Microphone);
}
void on_microphone_u16(Mixer& m, std::span<const std::uint16_t> b, std::size_t c) {
    convert_and_push(m, b, c, Source::Microphone);
}
void on_system_f32(Mixer& m, std::span<const float> b, std::size_t c) { mixer_push_system(m, b, c); }
void on_system_i16(Mixer& m, std::span<const std::int16_t> b, std::size_t c) { convert_and_push(m, b, c, Source::System); }
void on_system_i32(Mixer& m, std::span<const std::int32_t> b, std::size_t c) { convert_and_push(m, b, c, Source::System); }
void on_system_u16(Mixer& m, std::span<const std::uint16_t> b, std::size_t c) {
    convert_and_push(m, b, c, Source::System);
}

void fill_silence_f32(std::span<float> b) { std::fill(b.begin(), b.end(), 0.0f); }
void fill_silence_i16(std::span<std::int16_t> b) { std::fill(b.begin(), b.end(), std::int16_t{0}); }
void fill_silence_i32(std::span<std::int32_t> b) { std::fill(b.begin(), b.end(), 0); }
void fill_silence_u16(std::span<std::uint16_t> b) { std::fill(b.begin(), b.end(), std::uint16_t{0x8000}); }

}  // namespace recorder_audio::mixer
