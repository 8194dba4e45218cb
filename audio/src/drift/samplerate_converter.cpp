#include "drift/samplerate_converter.hpp"

#include <cmath>

#include <fmt/format.h>
#include <samplerate.h>

namespace recorder_audio::drift {

void SamplerateConverter::Deleter::operator()(SRC_STATE_tag* state) const { src_delete(state); }

std::expected<std::unique_ptr<SamplerateConverter>, std::string> SamplerateConverter::create(double ratio) {
    if (!(ratio > 0.0) || src_is_valid_ratio(ratio) == 0) {
        return std::unexpected(fmt::format("poměr {} není platný", ratio));
    }
    int error = 0;
    SRC_STATE* state = src_new(SRC_LINEAR, 1, &error);
    if (state == nullptr) return std::unexpected(std::string(src_strerror(error)));
    if (int e = src_set_ratio(state, ratio); e != 0) {
        src_delete(state);
        return std::unexpected(std::string(src_strerror(e)));
    }
    return std::unique_ptr<SamplerateConverter>(new SamplerateConverter(state, ratio));
}

std::expected<void, std::string> SamplerateConverter::check_ratio(double ratio) const {
    const double low = start_ratio_ / MAX_RELATIVE_RATIO;
    const double high = start_ratio_ * MAX_RELATIVE_RATIO;
    if (!(ratio >= low && ratio <= high)) {
        return std::unexpected(fmt::format("poměr {:.6} je mimo rozsah {:.6}–{:.6}", ratio, low, high));
    }
    return {};
}

std::expected<std::size_t, std::string> SamplerateConverter::process(std::span<const float> input, double ratio,
                                                                     std::vector<float>& output) {
    if (auto ok = check_ratio(ratio); !ok) return std::unexpected(ok.error());
    const std::size_t before = output.size();
    // The ratio ramps from the previous one, so leave room for the larger of the two plus the bound.
    const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * start_ratio_ *
                                                         MAX_RELATIVE_RATIO * MAX_RELATIVE_RATIO)) +
                      16;
    output.resize(before + room);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = output.data() + before;
    data.output_frames = static_cast<long>(room);
    data.src_ratio = ratio;
    data.end_of_input = 0;
    const int error = src_process(state_.get(), &data);
    if (error != 0) {
        output.resize(before);
        return std::unexpected(std::string(src_strerror(error)));
    }
    output.resize(before + static_cast<std::size_t>(data.output_frames_gen));
    return static_cast<std::size_t>(data.input_frames_used);
}

}  // namespace recorder_audio::drift
