#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace recorder_audio::drift {

// The narrow port to a one-channel asynchronous sample-rate converter with an adjustable ratio. Its buffers
// are sized when it is made, so that converting never allocates. Errors are the converter's own texts.
class RateConverter {
public:
    virtual ~RateConverter() = default;
    // The most samples one call can produce from `input` samples, at any ratio the converter takes.
    virtual std::size_t max_output(std::size_t input) const = 0;
    // Converts all of `input`, moving from the previous ratio to `ratio` across it, into the front of
    // `output` (at least `max_output(input.size())` long). Gives the number of samples produced.
    virtual std::expected<std::size_t, std::string> process(std::span<const float> input, double ratio,
                                                            std::span<float> output) = 0;
    // Fails when the converter cannot take `ratio`.
    virtual std::expected<void, std::string> check_ratio(double ratio) const = 0;
};

}  // namespace recorder_audio::drift
