#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drift/rate_converter.hpp"

namespace spdlog {
class logger;
}

namespace recorder_audio::drift {

// The ratio that brings a source measured at `measured_rate` (nominal `nominal_rate`) to 48 kHz and slowly
// works off `offset_above_baseline` output samples of lag, within the clamp around the nominal ratio.
double drift_target_ratio(double measured_rate, double nominal_rate, double offset_above_baseline);

// Converts one source from its device rate to 48 kHz and steers the ratio so that the source keeps pace
// with the wall clock: a device whose crystal runs a little fast or slow would otherwise slowly overfill or
// starve its queue. Its buffers are sized when it is made: the drift step runs on audio threads and never
// allocates.
//
// The rate is measured from the first buffer on, not from the resampler's creation: a stream that takes a
// while to start would otherwise look slow for minutes and be pitched up to the clamp. What is behind the
// wall clock counts the silence the writer padded in as delivered and the samples the queue threw away as
// not: after a stall whose late samples arrive afterwards the queue holds a backlog, which the steering then
// works off instead of keeping the channel late for the rest of the segment, down to a margin of 15 ms that
// the queue keeps throughout each second; a queue that ran below the margin is filled up again, and one that
// stood above it is worked down, also when it already stood there as the baseline was taken.
//
// A stretch in which the source delivered nothing and whose samples never came (a suspended or stalled
// device, an overrun) is left out of the rate: counted in, it read as a clock running slow by the whole
// stretch and held the ratio at the clamp for minutes. Whether the samples come is told by the buffers right
// after the stretch, as for the first buffer: late samples arrive at once and make up the time.
class DriftResampler {
public:
    static constexpr double OUTPUT_RATE = 48000.0;
    // The steered ratio never leaves this factor of the nominal ratio (the converter allows 1.04).
    static constexpr double RATIO_CLAMP = 1.02;
    // One second of offset above the baseline raises the ratio by this share.
    static constexpr double GAIN = 0.05;
    static constexpr std::chrono::milliseconds SETTLE_TIME{1500};
    // The buffers that arrive this soon after the first one may show that it arrived late. Over so short a
    // time a device's clock error hardly shows, so they are read at the nominal rate.
    static constexpr std::chrono::milliseconds FIRST_BUFFERS{100};
    // A step that comes this long after the previous one ends a gap in the delivery; the buffers of the next
    // FIRST_BUFFERS show how much of it their samples make up.
    static constexpr std::chrono::milliseconds DELIVERY_GAP{100};
    // Less of a gap than this left uncovered counts as the jitter of the buffers' arrival, not as lost time.
    static constexpr std::chrono::milliseconds LEAST_LOST{20};
    // A backlog is worked off down to this much standing in the queue (15 ms): the buffers of a source rarely
    // line up with the writer's frames, and one that comes a little late must not leave a gap. Filling an
    // empty queue up to it asks for 0.075 % more at most, which keeps the pitch within 0.1 %.
    static constexpr std::size_t QUEUE_MARGIN = 720;
    // The queue stands at the lowest it was right after the writer's frames of one second.
    static constexpr std::size_t STANDING_WINDOW_FRAMES = 50;

    // A rate of 0 counts as 1. Fails with the converter's error text.
    static std::expected<DriftResampler, std::string> create(std::uint32_t device_rate);
    // The same over another converter, whose starting ratio must be the nominal one.
    static DriftResampler with_converter(std::uint32_t device_rate, std::unique_ptr<RateConverter> converter);

    DriftResampler(DriftResampler&&) noexcept;
    DriftResampler& operator=(DriftResampler&&) noexcept;
    ~DriftResampler();

    // The drift step over `count` values at the device rate, `value(i)` giving the i-th, that arrived
    // `elapsed` after this resampler's input started: counts them, steers the ratio and converts every
    // whole input chunk, handing the 48 kHz samples of each to `deliver` (a span valid during the call).
    // The rate is measured from the first step's `elapsed` on (earlier by as much as the steps of the next
    // 100 ms show its buffer to have been held up), without its values: they were recorded before it. The
    // part of a gap in the steps that the values of the 100 ms after it do not make up is left out.
    // Values short of a chunk wait for the next step. A failure does not stop the step: a ratio the
    // converter refuses leaves the previous one in force, a chunk it cannot convert is lost; the first
    // failure is given back at the end.
    template <typename Value, typename Deliver>
    std::expected<void, std::string> resample_with_drift(std::size_t count, Value&& value,
                                                         std::chrono::nanoseconds elapsed, Deliver&& deliver) {
        std::expected<void, std::string> outcome = begin_step(count, elapsed);
        for (std::size_t i = 0; i < count; ++i) {
            staging_[staged_++] = value(i);
            if (staged_ < chunk_) continue;
            staged_ = 0;
            auto produced = convert_staged();
            if (produced) {
                deliver(std::span<const float>(output_.data(), *produced));
            } else if (outcome) {
                outcome = std::unexpected(std::move(produced.error()));
            }
        }
        return outcome;
    }

    template <typename Deliver>
    std::expected<void, std::string> resample_with_drift(std::span<const float> values,
                                                         std::chrono::nanoseconds elapsed, Deliver&& deliver) {
        return resample_with_drift(values.size(), [values](std::size_t i) { return values[i]; }, elapsed, deliver);
    }

    // The writer replaced `samples` of this source by silence because its queue ran short.
    void count_padded(std::uint64_t samples) { padded_ += samples; }
    // The queue threw away `samples` of this source's output at its limit.
    void count_dropped(std::uint64_t samples) { dropped_ += samples; }
    // The writer took a frame and left `queued` samples of this source in its queue.
    void frame_taken(std::size_t queued);

    double nominal_rate() const { return nominal_rate_; }
    double nominal_ratio() const { return nominal_ratio_; }
    double target_ratio() const { return target_ratio_; }
    double applied_ratio() const { return applied_ratio_; }
    std::optional<double> baseline_offset() const { return baseline_; }
    std::size_t chunk() const { return chunk_; }
    std::uint64_t input_total() const { return input_total_; }
    std::uint64_t output_total() const { return output_total_; }

private:
    DriftResampler(std::unique_ptr<RateConverter> converter, double rate);

    // Counts the step's values and steers the ratio; fails with "poměr převzorkování: {}" when the
    // converter refuses the new one.
    std::expected<void, std::string> begin_step(std::size_t count, std::chrono::nanoseconds elapsed);
    void steer(std::chrono::nanoseconds elapsed);
    // Follows gaps in the delivery and how much of each the values after it make up.
    void follow_gaps(std::size_t count, std::chrono::nanoseconds elapsed);
    // Converts the staged chunk into `output_`; gives the number of samples produced.
    std::expected<std::size_t, std::string> convert_staged();

    std::unique_ptr<RateConverter> converter_;
    // Looked up once: the audio threads must not search the loggers.
    std::shared_ptr<spdlog::logger> log_;
    std::optional<double> baseline_;
    double nominal_rate_;
    double nominal_ratio_;
    double target_ratio_;
    double applied_ratio_;
    std::size_t chunk_;
    std::vector<float> staging_;
    std::size_t staged_ = 0;
    std::vector<float> output_;
    std::uint64_t input_total_ = 0;
    std::uint64_t output_total_ = 0;
    // The elapsed time of the first step and its number of values: the rate is measured from there, or
    // from a little earlier (`measured_from_`) where the first buffers show that the first one arrived late.
    std::optional<std::chrono::nanoseconds> first_step_;
    std::uint64_t first_step_values_ = 0;
    std::chrono::nanoseconds measured_from_{0};
    std::uint64_t padded_ = 0;
    std::uint64_t dropped_ = 0;
    // The last gap in the delivery while the values after it are being counted: the step before it, the
    // step that ended it, the input total before that step, and the least of it the values left uncovered.
    struct Gap {
        std::chrono::nanoseconds from;
        std::chrono::nanoseconds returned;
        std::uint64_t values_before;
        std::chrono::nanoseconds uncovered;
    };
    std::chrono::nanoseconds last_step_{0};
    std::optional<Gap> gap_;
    // The lost time of the gaps judged so far.
    std::chrono::nanoseconds lost_{0};
    // The least the queue held after the writer's frames of the last whole window, and of the current one;
    // `standing_fresh_` until the steering has looked at it.
    std::optional<std::size_t> standing_;
    bool standing_fresh_ = false;
    std::size_t window_lowest_ = std::numeric_limits<std::size_t>::max();
    std::size_t window_frames_ = 0;
};

}  // namespace recorder_audio::drift
