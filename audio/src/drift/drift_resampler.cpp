#include "drift/drift_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "drift/cubic_converter.hpp"
#include "logging/log.hpp"

namespace recorder_audio::drift {

double drift_target_ratio(double measured_rate, double nominal_rate, double offset_above_baseline) {
    const double nominal_ratio = DriftResampler::OUTPUT_RATE / nominal_rate;
    const double ratio = (DriftResampler::OUTPUT_RATE / measured_rate) *
                         (1.0 + DriftResampler::GAIN * offset_above_baseline / DriftResampler::OUTPUT_RATE);
    return std::clamp(ratio, nominal_ratio / DriftResampler::RATIO_CLAMP, nominal_ratio * DriftResampler::RATIO_CLAMP);
}

namespace {

double device_rate_of(std::uint32_t device_rate) { return device_rate == 0 ? 1.0 : static_cast<double>(device_rate); }

// 10 ms of input, at least 64 samples.
std::size_t chunk_of(double rate) { return std::max<std::size_t>(static_cast<std::size_t>(rate) / 100, 64); }

}  // namespace

std::expected<DriftResampler, std::string> DriftResampler::create(std::uint32_t device_rate) {
    const double rate = device_rate_of(device_rate);
    auto converter = CubicConverter::create(OUTPUT_RATE / rate, chunk_of(rate));
    if (!converter) return std::unexpected(converter.error());
    return DriftResampler(std::move(*converter), rate);
}

DriftResampler DriftResampler::with_converter(std::uint32_t device_rate, std::unique_ptr<RateConverter> converter) {
    return DriftResampler(std::move(converter), device_rate_of(device_rate));
}

DriftResampler::DriftResampler(std::unique_ptr<RateConverter> converter, double rate)
    : converter_(std::move(converter)),
      log_(recorder_core::logging::logger("recorder_audio::drift")),
      nominal_rate_(rate),
      nominal_ratio_(OUTPUT_RATE / rate),
      target_ratio_(nominal_ratio_),
      applied_ratio_(nominal_ratio_),
      chunk_(chunk_of(rate)),
      staging_(chunk_, 0.0f),
      output_(converter_->max_output(chunk_), 0.0f) {}

DriftResampler::DriftResampler(DriftResampler&&) noexcept = default;
DriftResampler& DriftResampler::operator=(DriftResampler&&) noexcept = default;
DriftResampler::~DriftResampler() = default;

namespace {

// What of a gap's uncovered time counts as lost.
std::chrono::nanoseconds counted_lost(std::chrono::nanoseconds uncovered) {
    return uncovered >= DriftResampler::LEAST_LOST ? uncovered : std::chrono::nanoseconds{0};
}

}  // namespace

void DriftResampler::steer(std::chrono::nanoseconds elapsed) {
    const auto measuring = elapsed - measured_from_;
    // The values counted were recorded in the measuring time less what was lost in it. While the values
    // after a gap leave part of it uncovered and may still make it up, the rate stays as it was measured
    // before the gap: the first buffers after it alone would read as a slow clock, and late samples arriving
    // one buffer after the other, counted as lost at first, as a fast one.
    const bool judging = gap_ && counted_lost(gap_->uncovered) > std::chrono::nanoseconds{0};
    const auto counted_until = judging ? gap_->from : elapsed;
    const std::uint64_t counted = (judging ? gap_->values_before : input_total_) - first_step_values_;
    const auto recording = counted_until - measured_from_ - lost_;
    if (counted == 0 || recording < SETTLE_TIME) return;
    const double seconds = std::chrono::duration<double>(measuring).count();
    const double measured = static_cast<double>(counted) / std::chrono::duration<double>(recording).count();
    if (measured < 0.5 * nominal_rate_ || measured > 2.0 * nominal_rate_) {
        log_->debug("nevěrohodná vzorkovací frekvence {:.0f} Hz (nominálně {:.0f} Hz) — korekci driftu přeskakuji",
                    measured, nominal_rate_);
        return;
    }
    // Padding and drops change what the writer got, not what was converted: counted here, the offset
    // follows the queue's backlog. The whole measuring time counts: the writer padded the lost stretches.
    const double delivered = static_cast<double>(output_total_) + static_cast<double>(padded_) -
                             static_cast<double>(dropped_);
    const double offset = seconds * OUTPUT_RATE - delivered;
    if (!baseline_) baseline_ = offset;
    double above_baseline = offset - *baseline_;
    // A backlog is worked off only as far as the queue has really stood above the margin, and a queue that
    // stood below it is filled up again: padding counted as delivered must never leave the queue running dry,
    // where every late buffer would leave a gap.
    if (standing_) {
        const double short_of_margin = static_cast<double>(QUEUE_MARGIN) - static_cast<double>(*standing_);
        // A queue that stood above the margin for a whole window holds a backlog also when the offset does
        // not show one, as when it already stood there as the baseline was taken: the baseline moves down to
        // it, once per window, so that it is worked off and not filled up again afterwards.
        if (standing_fresh_ && short_of_margin < 0.0 && above_baseline > short_of_margin) {
            *baseline_ = offset - short_of_margin;
            above_baseline = short_of_margin;
        }
        standing_fresh_ = false;
        above_baseline = std::max(above_baseline, short_of_margin);
    }
    target_ratio_ = drift_target_ratio(measured, nominal_rate_, above_baseline);
}

void DriftResampler::follow_gaps(std::size_t count, std::chrono::nanoseconds elapsed) {
    if (elapsed - last_step_ > DELIVERY_GAP) {
        if (gap_) lost_ += counted_lost(gap_->uncovered);
        gap_ = Gap{last_step_, elapsed, input_total_ - count, std::chrono::nanoseconds::max()};
    } else if (gap_ && elapsed - gap_->returned > FIRST_BUFFERS) {
        const auto lost = counted_lost(gap_->uncovered);
        if (lost > std::chrono::nanoseconds{0}) {
            log_->debug("vstup {:.0f} ms nic nedodal a chybějící vzorky nepřišly — do měření frekvence je nepočítám",
                        std::chrono::duration<double, std::milli>(lost).count());
        }
        lost_ += lost;
        gap_.reset();
    }
    if (!gap_) return;
    // The values since the step before the gap were all recorded by now: they make up at most their own length
    // of it. Late samples arriving at once make up all of it; after a stretch that was lost, the buffers come
    // at their pace and leave it uncovered.
    const auto made_up = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(input_total_ - gap_->values_before) / nominal_rate_));
    gap_->uncovered = std::min(gap_->uncovered, elapsed - gap_->from - made_up);
}

std::expected<void, std::string> DriftResampler::begin_step(std::size_t count, std::chrono::nanoseconds elapsed) {
    input_total_ += count;
    if (!first_step_) {
        first_step_ = elapsed;
        first_step_values_ = count;
        measured_from_ = elapsed;
    } else {
        if (elapsed - *first_step_ <= FIRST_BUFFERS) {
            // The values since the first step were all recorded by now, so the first step's buffer was
            // complete no later than their length ago: when it was held up on its way, an early buffer after
            // it says so.
            const auto recorded = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
                static_cast<double>(input_total_ - first_step_values_) / nominal_rate_));
            measured_from_ = std::min(measured_from_, elapsed - recorded);
        }
        follow_gaps(count, elapsed);
    }
    last_step_ = elapsed;
    steer(elapsed);
    if (std::abs(target_ratio_ - applied_ratio_) > 1e-9) {
        if (auto ok = converter_->check_ratio(target_ratio_); !ok) {
            return std::unexpected("poměr převzorkování: " + ok.error());
        }
        applied_ratio_ = target_ratio_;
    }
    return {};
}

void DriftResampler::frame_taken(std::size_t queued) {
    window_lowest_ = std::min(window_lowest_, queued);
    if (++window_frames_ < STANDING_WINDOW_FRAMES) return;
    standing_ = window_lowest_;
    standing_fresh_ = true;
    window_lowest_ = std::numeric_limits<std::size_t>::max();
    window_frames_ = 0;
}

std::expected<std::size_t, std::string> DriftResampler::convert_staged() {
    auto produced = converter_->process(staging_, applied_ratio_, output_);
    if (!produced) return std::unexpected("převzorkování selhalo: " + produced.error());
    output_total_ += *produced;
    return *produced;
}

}  // namespace recorder_audio::drift
