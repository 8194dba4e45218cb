#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "testsupport/tone.hpp"

namespace testsupport {

double tone_amplitude(std::span<const float> samples, double sample_rate, double frequency) {
    if (samples.empty()) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

std::vector<float> channel(std::span<const std::int16_t> interleaved, std::size_t channels, std::size_t index) {
    std::vector<float> out;
    out.reserve(interleaved.size() / channels);
    for (std::size_t i = index; i < interleaved.size(); i += channels) out.push_back(interleaved[i] / 32768.0f);
    return out;
}

}  // namespace testsupport
