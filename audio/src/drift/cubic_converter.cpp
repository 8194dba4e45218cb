#include "drift/cubic_converter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace recorder_audio::drift {

namespace {

// Shape of the filter's Kaiser window: a larger value lowers the images of tones in the middle of the band, a
// smaller one keeps tones near its top cleaner; 5 keeps both below -40 dB up to 18 kHz at 44.1 kHz.
constexpr double KAISER_BETA = 5.0;
constexpr double MIN_RATIO = 1.0 / 256.0;
constexpr double MAX_RATIO = 256.0;

// `value` as the shortest text that reads back the same, or with `digits` significant digits.
std::string number_text(double value, int digits = 0) {
    char buffer[64];
    const auto done = digits > 0
                          ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits)
                          : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, done.ptr);
}

double bessel_i0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Four floats that the compiler keeps in one vector register.
using Lanes = float __attribute__((vector_size(16)));

Lanes load(const float* from) {
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

float lane_sum(Lanes v) {
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2);
    return v[0];
}

// The value at `t` (0 to 1) after y[1] of the cubic through y[0] .. y[3]: the four Lagrange weights are cubic
// polynomials in t. At t = 0 the weights are exactly 0, 1, 0, 0.
float cubic(const float* y, float t) {
    constexpr Lanes w0 = {0.0f, 1.0f, 0.0f, 0.0f};
    constexpr Lanes w1 = {-1.0f / 3.0f, -0.5f, 1.0f, -1.0f / 6.0f};
    constexpr Lanes w2 = {0.5f, -1.0f, 0.5f, 0.0f};
    constexpr Lanes w3 = {-1.0f / 6.0f, 0.5f, -0.5f, 1.0f / 6.0f};
    const Lanes weights = ((w3 * t + w2) * t + w1) * t + w0;
    return lane_sum(weights * load(y));
}

// out[i] = the sum of taps[k] * in[i + k] over the taps, for i below n. Sixteen outputs at a time in four
// independent sums, so that the additions overlap instead of waiting for each other.
void filter(const std::array<float, CubicConverter::TAPS>& taps, const float* in, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes sum[4] = {};
        for (std::size_t k = 0; k < CubicConverter::TAPS; ++k) {
            for (std::size_t b = 0; b < 4; ++b) sum[b] += taps[k] * load(in + i + k + 4 * b);
        }
        std::memcpy(out + i, sum, sizeof sum);
    }
    for (; i < n; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < CubicConverter::TAPS; ++k) sum += taps[k] * in[i + k];
        out[i] = sum;
    }
}

// Interleaves the four phases, n values each, into out: phase 0, 1, 2, 3 of the first value, and so on.
static_assert(CubicConverter::OVERSAMPLING == 4, "the interleaving and the weights are written for four phases");
void interleave(const std::array<const float*, CubicConverter::OVERSAMPLING>& phases, float* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Lanes a = load(phases[0] + i);
        const Lanes b = load(phases[1] + i);
        const Lanes c = load(phases[2] + i);
        const Lanes d = load(phases[3] + i);
        const Lanes ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const Lanes cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        const Lanes ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const Lanes cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        const Lanes columns[4] = {__builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5),
                                  __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7),
                                  __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5),
                                  __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7)};
        std::memcpy(out + 4 * i, columns, sizeof columns);
    }
    for (; i < n; ++i) {
        for (std::size_t p = 0; p < CubicConverter::OVERSAMPLING; ++p) out[4 * i + p] = phases[p][i];
    }
}

}  // namespace

std::expected<std::unique_ptr<CubicConverter>, std::string> CubicConverter::create(double ratio,
                                                                                   std::size_t max_input) {
    if (!(ratio >= MIN_RATIO && ratio <= MAX_RATIO)) {
        return std::unexpected("poměr " + number_text(ratio) + " není platný");
    }
    return std::unique_ptr<CubicConverter>(new CubicConverter(ratio, std::max<std::size_t>(max_input, 1)));
}

CubicConverter::CubicConverter(double ratio, std::size_t max_input)
    : start_ratio_(ratio),
      ratio_(ratio),
      max_input_(max_input),
      window_(TAPS - 1 + max_input, 0.0f),
      oversampled_(OVERSAMPLING * (max_input + 1), 0.0f) {
    for (auto& phase : phases_) phase.assign(max_input, 0.0f);
    // Phase p interpolates at p / OVERSAMPLING after the centre tap (TAPS / 2 - 1) of its window, with a gain
    // of 1 at 0 Hz. Phase 0, the centre sample itself, needs no filter.
    const double half = static_cast<double>(TAPS) / 2.0;
    for (std::size_t p = 1; p < OVERSAMPLING; ++p) {
        double sum = 0.0;
        std::array<double, TAPS> taps{};
        for (std::size_t k = 0; k < TAPS; ++k) {
            const double t = static_cast<double>(k) - (half - 1.0) - static_cast<double>(p) / OVERSAMPLING;
            const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double window =
                bessel_i0(KAISER_BETA * std::sqrt(1.0 - (t / half) * (t / half))) / bessel_i0(KAISER_BETA);
            taps[k] = sinc * window;
            sum += taps[k];
        }
        for (std::size_t k = 0; k < TAPS; ++k) coefficients_[p - 1][k] = static_cast<float>(taps[k] / sum);
    }
}

std::size_t CubicConverter::max_output(std::size_t input) const {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(input) * start_ratio_ * MAX_RELATIVE_RATIO)) + 2;
}

std::expected<void, std::string> CubicConverter::check_ratio(double ratio) const {
    const double low = start_ratio_ / MAX_RELATIVE_RATIO;
    const double high = start_ratio_ * MAX_RELATIVE_RATIO;
    if (!(ratio >= low && ratio <= high)) {
        return std::unexpected("poměr " + number_text(ratio, 6) + " je mimo rozsah " + number_text(low, 6) + "–" +
                               number_text(high, 6));
    }
    return {};
}

std::expected<std::size_t, std::string> CubicConverter::process(std::span<const float> input, double ratio,
                                                                std::span<float> output) {
    if (auto ok = check_ratio(ratio); !ok) return std::unexpected(ok.error());
    const std::size_t n = input.size();
    if (n > max_input_ || output.size() < max_output(n)) {
        return std::unexpected("převodník dostal " + std::to_string(n) + " vzorků, zvládne nejvýš " +
                               std::to_string(max_input_));
    }

    // A value that is not a number (or infinite) would spread over the filter's whole span and on into
    // the encoder: it counts as silence.
    std::transform(input.begin(), input.end(), window_.data() + (TAPS - 1),
                   [](float x) { return std::isfinite(x) ? x : 0.0f; });

    // Oversample: phase p of input sample i is the value p / OVERSAMPLING after it, delayed by TAPS / 2
    // samples; phase 0 is the sample itself. The phases are filtered one by one and then interleaved after
    // the previous call's last values.
    for (std::size_t p = 1; p < OVERSAMPLING; ++p) {
        filter(coefficients_[p - 1], window_.data(), phases_[p - 1].data(), n);
    }
    interleave({window_.data() + (TAPS / 2 - 1), phases_[0].data(), phases_[1].data(), phases_[2].data()},
               oversampled_.data() + OVERSAMPLING, n);

    // Read the oversampled signal at the output positions. Across this input the step between outputs moves
    // evenly from the previous ratio's to the new one's.
    const double stretch = static_cast<double>(OVERSAMPLING * n);
    const std::size_t end = OVERSAMPLING * (n + 1);
    const double step_from = OVERSAMPLING / ratio_;
    const double step_to = OVERSAMPLING / ratio;
    const double expected = stretch * 2.0 / (step_from + step_to);
    const double step_change = expected > 1.0 ? (step_to - step_from) / expected : 0.0;
    double position = position_;
    double step = step_from;
    std::size_t produced = 0;
    for (;; ++produced) {
        const auto index = static_cast<std::size_t>(position);
        if (index + 2 >= end) break;
        if (produced == output.size()) return std::unexpected(std::string("výstup převodníku nestačí"));
        const auto t = static_cast<float>(position - static_cast<double>(index));
        output[produced] = cubic(oversampled_.data() + index - 1, t);
        position += step;
        step += step_change;
    }

    // Keep what the next call looks back at: the last input sample's values and the last TAPS - 1 inputs.
    std::copy_n(oversampled_.data() + OVERSAMPLING * n, OVERSAMPLING, oversampled_.data());
    std::copy_n(window_.data() + n, TAPS - 1, window_.data());
    position_ = position - stretch;
    ratio_ = ratio;
    return produced;
}

}  // namespace recorder_audio::drift
