#include "support/tone_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace audio_test {

namespace {

// In-place iterative radix-2 transform.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t start = 0; start < n; start += len) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto even = x[start + k];
                const auto odd = x[start + k + len / 2] * w;
                x[start + k] = even + odd;
                x[start + k + len / 2] = even - odd;
                w *= step;
            }
        }
    }
}

}  // namespace

std::vector<double> magnitude_spectrum(std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n < 2 || (n & (n - 1)) != 0) throw std::invalid_argument("the length must be a power of two");
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double window =
            0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) - 0.01168 * std::cos(3 * phase);
        x[i] = samples[i] * window;
    }
    fft(x);
    std::vector<double> magnitudes(n / 2 + 1);
    for (std::size_t i = 0; i < magnitudes.size(); ++i) magnitudes[i] = std::abs(x[i]);
    return magnitudes;
}

ToneSpectrum tone_spectrum(std::span<const float> samples, double sample_rate, double guard_hz) {
    const auto magnitudes = magnitude_spectrum(samples);
    const double bin_hz = sample_rate / static_cast<double>(samples.size());
    const auto peak = static_cast<std::size_t>(std::max_element(magnitudes.begin(), magnitudes.end()) -
                                               magnitudes.begin());
    ToneSpectrum out;
    // A parabola through the logarithms of the peak and its neighbours finds the top between the bins.
    double offset = 0.0;
    if (peak > 0 && peak + 1 < magnitudes.size()) {
        const double a = std::log(magnitudes[peak - 1]);
        const double b = std::log(magnitudes[peak]);
        const double c = std::log(magnitudes[peak + 1]);
        offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    }
    out.frequency = (static_cast<double>(peak) + offset) * bin_hz;
    double other = 0.0;
    for (std::size_t i = 0; i < magnitudes.size(); ++i) {
        if (std::abs(static_cast<double>(i) * bin_hz - out.frequency) > guard_hz) other = std::max(other, magnitudes[i]);
    }
    out.strongest_other_db = 20.0 * std::log10(std::max(other, 1e-300) / magnitudes[peak]);
    return out;
}

std::vector<float> tone_frame(std::size_t index, double left_hz, double right_hz) {
    std::vector<float> f(2 * 960);
    for (std::size_t i = 0; i < 960; ++i) {
        const double t = static_cast<double>(index * 960 + i) / 48000.0;
        f[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * left_hz * t));
        f[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * right_hz * t));
    }
    return f;
}

std::vector<std::size_t> burst_onsets(std::span<const float> samples, double frequency, double threshold,
                                      std::size_t apart) {
    constexpr std::size_t window = 96;
    constexpr std::size_t step = 48;
    const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
    std::vector<std::size_t> onsets;
    for (std::size_t at = 0; at + window <= samples.size();) {
        std::complex<double> sum(0.0, 0.0);
        for (std::size_t i = 0; i < window; ++i) {
            const double phase = w * static_cast<double>(at + i);
            sum += static_cast<double>(samples[at + i]) * std::complex<double>(std::cos(phase), -std::sin(phase));
        }
        if (2.0 * std::abs(sum) / static_cast<double>(window) >= threshold) {
            onsets.push_back(at + window);
            at += apart;
        } else {
            at += step;
        }
    }
    return onsets;
}

std::vector<BurstDelay> burst_delays(std::span<const float> reference, std::span<const float> other, double frequency,
                                     double threshold, double period_s) {
    const auto apart = static_cast<std::size_t>(period_s * 24000.0);
    const double reach = 0.4 * period_s * 48000.0;
    const auto theirs = burst_onsets(other, frequency, threshold, apart);
    std::vector<BurstDelay> delays;
    for (const std::size_t onset : burst_onsets(reference, frequency, threshold, apart)) {
        const auto nearest = std::min_element(theirs.begin(), theirs.end(), [onset](std::size_t a, std::size_t b) {
            return std::abs(static_cast<double>(a) - static_cast<double>(onset)) <
                   std::abs(static_cast<double>(b) - static_cast<double>(onset));
        });
        if (nearest == theirs.end()) continue;
        const double delay = static_cast<double>(*nearest) - static_cast<double>(onset);
        if (std::abs(delay) <= reach) delays.push_back({static_cast<double>(onset) / 48000.0, delay / 48000.0});
    }
    return delays;
}

}  // namespace audio_test
