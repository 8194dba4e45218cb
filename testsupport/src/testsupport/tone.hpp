#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace testsupport {

// Amplitude (0..1 of full scale) of the sine at `frequency` in `samples`, by the Goertzel algorithm.
double tone_amplitude(std::span<const float> samples, double sample_rate, double frequency);

// One channel of interleaved 16-bit samples, scaled to -1..1.
std::vector<float> channel(std::span<const std::int16_t> interleaved, std::size_t channels, std::size_t index);

}  // namespace testsupport
