#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drift/rate_converter.hpp"

namespace recorder_audio::drift {

// A one-channel asynchronous sample-rate converter by cubic interpolation: the input is oversampled four
// times by a short windowed-sinc filter, and the oversampled signal is read at the output positions by
// four-point cubic (Lagrange) interpolation. Cubic interpolation of the device samples alone leaves strong
// images of high tones (a 15 kHz tone from a 44.1 kHz device gets one at about -16 dB); on the oversampled
// signal they stay below -50 dB. A new ratio is reached gradually across the next call, and the ratio may
// never leave 1.04 times the starting ratio either way.
class CubicConverter final : public RateConverter {
public:
    static constexpr double MAX_RELATIVE_RATIO = 1.04;
    static constexpr std::size_t OVERSAMPLING = 4;
    // Input samples that make one oversampled value.
    static constexpr std::size_t TAPS = 16;
    // Input samples by which the output lags behind the input: the filter looks this far ahead.
    static constexpr std::size_t DELAY = TAPS / 2;

    // `ratio` is output rate / input rate, within 1/256 and 256; `max_input` is the longest input of one call.
    static std::expected<std::unique_ptr<CubicConverter>, std::string> create(double ratio, std::size_t max_input);

    std::size_t max_output(std::size_t input) const override;
    std::expected<std::size_t, std::string> process(std::span<const float> input, double ratio,
                                                    std::span<float> output) override;
    // Fails when `ratio` is outside the bound.
    std::expected<void, std::string> check_ratio(double ratio) const override;

    double start_ratio() const { return start_ratio_; }

private:
    CubicConverter(double ratio, std::size_t max_input);

    double start_ratio_;
    double ratio_;
    std::size_t max_input_;
    // Filter coefficients of phases 1 to 3: phase p gives the value p / OVERSAMPLING after the centre sample.
    std::array<std::array<float, TAPS>, OVERSAMPLING - 1> coefficients_{};
    // The last TAPS - 1 input samples of the previous call, then the input of this one.
    std::vector<float> window_;
    // Phases 1 to 3 of this call's input as the filter gives them, one vector per phase.
    std::array<std::vector<float>, OVERSAMPLING - 1> phases_;
    // The oversampled signal, OVERSAMPLING values per input sample: the previous call's last ones, so that the
    // interpolation can look back across calls, then this call's.
    std::vector<float> oversampled_;
    // Where the next output is read, in values of `oversampled_`.
    double position_ = OVERSAMPLING;
};

}  // namespace recorder_audio::drift
