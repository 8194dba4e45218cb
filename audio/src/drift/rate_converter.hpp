#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace recorder_audio::drift {

// The narrow port to a one-channel asynchronous sample-rate converter with an adjustable ratio. Errors are
// the converter's own texts.
class RateConverter {
public:
    virtual ~RateConverter() = default;
    // Converts `input`, moving from the previous ratio to `ratio` across it, and appends what it produced
    // to `output`. Gives the number of input samples consumed.
    virtual std::expected<std::size_t, std::string> process(std::span<const float> input, double ratio,
                                                            std::vector<float>& output) = 0;
    // Fails when the converter cannot take `ratio`.
    virtual std::expected<void, std::string> check_ratio(double ratio) const = 0;
};

}  // namespace recorder_audio::drift
