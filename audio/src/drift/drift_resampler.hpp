#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <memory>

#include "drift/rate_converter.hpp"

namespace recorder_audio::drift {

// The ratio that brings a source measured at `measured_rate` (nominal `nominal_rate`) to 48 kHz and slowly
// works off `offset_above_baseline` output samples of lag, within the clamp around the nominal ratio.
double drift_target_ratio(double measured_rate, double nominal_rate, double offset_above_baseline);

// Converts one source from its device rate to 48 kHz and steers the ratio so that the source keeps pace
// with the wall clock: a device whose crystal runs a little fast or slow would otherwise slowly overfill or
// starve its queue.
class DriftResampler {
public:
    static constexpr double OUTPUT_RATE = 48000.0;
    // The steered ratio never leaves this factor of the nominal ratio (the converter allows 1.04).
    static constexpr double RATIO_CLAMP = 1.02;
    // One second of offset above the baseline raises the ratio by this share.
    static constexpr double GAIN = 0.05;
    static constexpr std::chrono::milliseconds SETTLE_TIME{1500};

    // A rate of 0 counts as 1. Fails with the converter's error text.
    static std::expected<DriftResampler, std::string> create(std::uint32_t device_rate);
    // The same over another converter, whose starting ratio must be the nominal one.
    static DriftResampler with_converter(std::uint32_t device_rate, std::unique_ptr<RateConverter> converter);

    // Takes `values` at the device rate and appends the 48 kHz samples of every whole input chunk to
    // `output`; `elapsed` is the time since this resampler's input started. Values short of a chunk wait
    // for the next call. On failure, what was produced before it stays in `output`.
    std::expected<void, std::string> resample_with_drift(std::span<const float> values,
                                                         std::chrono::nanoseconds elapsed,
                                                         std::vector<float>& output);

    double nominal_rate() const { return nominal_rate_; }
    double nominal_ratio() const { return nominal_ratio_; }
    double target_ratio() const { return target_ratio_; }
    double applied_ratio() const { return applied_ratio_; }
    std::optional<double> baseline_offset() const { return baseline_; }
    std::size_t chunk() const { return chunk_; }
    std::uint64_t input_total() const { return input_total_; }
    std::uint64_t output_total() const { return output_total_; }

private:
    void steer(std::chrono::nanoseconds elapsed);
    DriftResampler(std::unique_ptr<RateConverter> converter, double rate);

    std::unique_ptr<RateConverter> converter_;
    std::optional<double> baseline_;
    double nominal_rate_;
    double nominal_ratio_;
    double target_ratio_;
    double applied_ratio_;
    std::size_t chunk_;
    std::vector<float> staging_;
    std::uint64_t input_total_ = 0;
    std::uint64_t output_total_ = 0;
};

}  // namespace recorder_audio::drift
