#include "drift/drift_resampler.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "drift/samplerate_converter.hpp"
#include "logging/log.hpp"

namespace recorder_audio::drift {

namespace {

auto log() { return recorder_core::logging::logger("recorder_audio::drift"); }

}  // namespace

double drift_target_ratio(double measured_rate, double nominal_rate, double offset_above_baseline) {
    const double nominal_ratio = DriftResampler::OUTPUT_RATE / nominal_rate;
    const double ratio = (DriftResampler::OUTPUT_RATE / measured_rate) *
                         (1.0 + DriftResampler::GAIN * offset_above_baseline / DriftResampler::OUTPUT_RATE);
    return std::clamp(ratio, nominal_ratio / DriftResampler::RATIO_CLAMP, nominal_ratio * DriftResampler::RATIO_CLAMP);
}

std::expected<DriftResampler, std::string> DriftResampler::create(std::uint32_t device_rate) {
    const double rate = device_rate == 0 ? 1.0 : static_cast<double>(device_rate);
    auto converter = SamplerateConverter::create(OUTPUT_RATE / rate);
    if (!converter) return std::unexpected(converter.error());
    return DriftResampler(std::move(*converter), rate);
}

DriftResampler DriftResampler::with_converter(std::uint32_t device_rate, std::unique_ptr<RateConverter> converter) {
    return DriftResampler(std::move(converter), device_rate == 0 ? 1.0 : static_cast<double>(device_rate));
}

DriftResampler::DriftResampler(std::unique_ptr<RateConverter> converter, double rate)
    : converter_(std::move(converter)),
      nominal_rate_(rate),
      nominal_ratio_(OUTPUT_RATE / rate),
      target_ratio_(nominal_ratio_),
      applied_ratio_(nominal_ratio_),
      chunk_(std::max<std::size_t>(static_cast<std::size_t>(rate) / 100, 64)) {
    staging_.reserve(chunk_ * 4);
}

void DriftResampler::steer(std::chrono::nanoseconds elapsed) {
    if (input_total_ == 0 || elapsed < SETTLE_TIME) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double measured = static_cast<double>(input_total_) / seconds;
    if (measured < 0.5 * nominal_rate_ || measured > 2.0 * nominal_rate_) {
        log()->debug("nevěrohodná vzorkovací frekvence {:.0f} Hz (nominálně {:.0f} Hz) — korekci driftu přeskakuji",
                     measured, nominal_rate_);
        return;
    }
    const double offset = seconds * OUTPUT_RATE - static_cast<double>(output_total_);
    if (!baseline_) baseline_ = offset;
    target_ratio_ = drift_target_ratio(measured, nominal_rate_, offset - *baseline_);
}

std::expected<void, std::string> DriftResampler::resample_with_drift(std::span<const float> values,
                                                                     std::chrono::nanoseconds elapsed,
                                                                     std::vector<float>& output) {
    input_total_ += values.size();
    staging_.insert(staging_.end(), values.begin(), values.end());
    steer(elapsed);

    if (std::abs(target_ratio_ - applied_ratio_) > 1e-9) {
        if (auto ok = converter_->check_ratio(target_ratio_); !ok) {
            return std::unexpected(fmt::format("poměr převzorkování: {}", ok.error()));
        }
        applied_ratio_ = target_ratio_;
    }

    std::size_t consumed_total = 0;
    while (staging_.size() - consumed_total >= chunk_) {
        const std::size_t before = output.size();
        auto consumed = converter_->process(std::span<const float>(staging_).subspan(consumed_total, chunk_),
                                           applied_ratio_, output);
        if (!consumed) {
            // The chunk is lost; the values behind it stay for the next call.
            staging_.erase(staging_.begin(), staging_.begin() + static_cast<std::ptrdiff_t>(consumed_total + chunk_));
            return std::unexpected(fmt::format("převzorkování selhalo: {}", consumed.error()));
        }
        output_total_ += output.size() - before;
        // The converter may leave the last sample of a chunk for the next one; it stays in staging.
        if (*consumed == 0) break;
        consumed_total += *consumed;
    }
    staging_.erase(staging_.begin(), staging_.begin() + static_cast<std::ptrdiff_t>(consumed_total));
    return {};
}

}  // namespace recorder_audio::drift
