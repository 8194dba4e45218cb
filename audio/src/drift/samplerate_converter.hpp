#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drift/rate_converter.hpp"

struct SRC_STATE_tag;

namespace recorder_audio::drift {

// A one-channel asynchronous sample-rate converter over libsamplerate (linear interpolation, the fastest of
// the variable-ratio converters measured by bench/audio_resampler). A new ratio is reached gradually over
// the next call, and the ratio may never leave 1.04 times the starting ratio either way.
class SamplerateConverter final : public RateConverter {
public:
    static constexpr double MAX_RELATIVE_RATIO = 1.04;

    // `ratio` is output rate / input rate.
    static std::expected<std::unique_ptr<SamplerateConverter>, std::string> create(double ratio);

    std::expected<std::size_t, std::string> process(std::span<const float> input, double ratio,
                                                    std::vector<float>& output) override;
    // Fails when `ratio` is outside the bound.
    std::expected<void, std::string> check_ratio(double ratio) const override;

    double start_ratio() const { return start_ratio_; }

private:
    struct Deleter {
        void operator()(SRC_STATE_tag* state) const;
    };

    SamplerateConverter(SRC_STATE_tag* state, double ratio) : state_(state), start_ratio_(ratio) {}

    std::unique_ptr<SRC_STATE_tag, Deleter> state_;
    double start_ratio_;
};

}  // namespace recorder_audio::drift
