#include "mixer/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "logging/log.hpp"
#include "mixer/sample_format.hpp"

namespace recorder_audio::mixer {

namespace {

using recorder_core::Clock;

// The value of one frame: its first channel, or the mean of its channels. A short last frame is still
// divided by the channel count: its missing channels are silent.
enum class Reduce { FirstChannel, Mean };

template <typename Sample>
float frame_value(std::span<const Sample> samples, std::size_t at, std::size_t channels, Reduce how) {
    if (channels < 2 || how == Reduce::FirstChannel) return sample_to_float(samples[at]);
    const std::size_t n = std::min(channels, samples.size() - at);
    float sum = 0.0f;
    for (std::size_t c = 0; c < n; ++c) sum += sample_to_float(samples[at + c]);
    return sum / static_cast<float>(channels);
}

// Reduces the buffer to one channel frame by frame straight into the resampler, and queues what it
// produces: no buffer of the push's size is needed, however long the device's buffers are.
template <typename Sample>
void push_input(MixerInput& input, const Clock& clock, spdlog::logger& log, std::span<const Sample> samples,
                std::size_t channels, Reduce how, const char* source) {
    const auto now = clock.now();
    const auto elapsed = now > input.started ? now - input.started : Clock::Instant::duration::zero();
    const std::size_t stride = std::max<std::size_t>(channels, 1);
    const std::size_t frames = (samples.size() + stride - 1) / stride;
    auto done = input.resampler.resample_with_drift(
        frames, [&](std::size_t frame) { return frame_value(samples, frame * stride, channels, how); }, elapsed,
        [&input](std::span<const float> converted) {
            input.samples += converted.size();
            const std::size_t dropped = input.queue.push(converted);
            input.dropped += dropped;
            input.resampler.count_dropped(dropped);
        });
    if (!done) log.warn("{}: převzorkování selhalo: {}", source, done.error());
}

// Moves up to one frame of a source into `half`; gives the shortfall.
std::size_t take(MixerInput& input, std::span<float> half) {
    const std::size_t got = input.queue.pop(half);
    std::fill(half.begin() + static_cast<std::ptrdiff_t>(got), half.end(), 0.0f);
    const std::size_t missing = half.size() - got;
    input.zero_filled += missing;
    input.resampler.count_padded(missing);
    input.resampler.frame_taken(input.queue.size());
    return missing;
}

float level_db(float peak) {
    if (!(peak > 0.0f)) return SILENCE_DB;
    return std::max(20.0f * std::log10(peak), SILENCE_DB);
}

}  // namespace

MixerInput::MixerInput(drift::DriftResampler r, Clock::Instant s) : resampler(std::move(r)), started(s) {}

std::expected<MixerInput, std::string> new_drift_resampler(std::uint32_t device_rate, const Clock& clock) {
    auto resampler = drift::DriftResampler::create(device_rate);
    if (!resampler) return std::unexpected("převzorkování nelze nastavit: " + resampler.error());
    return MixerInput(std::move(*resampler), clock.now());
}

Mixer::Mixer(MixerInput microphone, std::optional<MixerInput> system, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)),
      log_(recorder_core::logging::logger("recorder_audio::mixer")),
      microphone_(std::move(microphone)) {
    if (system) system_.emplace(std::move(*system));
}

MixerLevels Mixer::levels() const {
    std::lock_guard guard(levels_lock_);
    return levels_;
}

void Mixer::clear_levels() {
    std::lock_guard guard(levels_lock_);
    levels_ = MixerLevels{};
}

InputCounts Mixer::microphone_counts() const {
    std::lock_guard guard(microphone_.lock);
    const auto& in = microphone_.input;
    return {in.samples, in.zero_filled, in.dropped};
}

InputCounts Mixer::system_counts() const {
    if (!system_) return {};
    std::lock_guard guard(system_->lock);
    const auto& in = system_->input;
    return {in.samples, in.zero_filled, in.dropped};
}

double Mixer::microphone_target_ratio() const {
    std::lock_guard guard(microphone_.lock);
    return microphone_.input.resampler.target_ratio();
}

double Mixer::system_target_ratio() const {
    if (!system_) return 1.0;
    std::lock_guard guard(system_->lock);
    return system_->input.resampler.target_ratio();
}

std::size_t Mixer::microphone_queued() const {
    std::lock_guard guard(microphone_.lock);
    return microphone_.input.queue.size();
}

std::size_t Mixer::system_queued() const {
    if (!system_) return 0;
    std::lock_guard guard(system_->lock);
    return system_->input.queue.size();
}

void Mixer::replace_system_resampler(drift::DriftResampler resampler) {
    if (!system_) return;
    std::lock_guard guard(system_->lock);
    system_->input.resampler = std::move(resampler);
    system_->input.started = clock_->now();
}

template <typename Sample> void Mixer::push(Source source, std::span<const Sample> samples, std::size_t channels) {
    if (source == Source::Microphone) {
        std::lock_guard guard(microphone_.lock);
        push_input(microphone_.input, *clock_, *log_, samples, channels, Reduce::FirstChannel, "mikrofon");
    } else if (system_) {
        std::lock_guard guard(system_->lock);
        push_input(system_->input, *clock_, *log_, samples, channels, Reduce::Mean, "zvuk systému");
    }
}

template void Mixer::push(Source, std::span<const float>, std::size_t);
template void Mixer::push(Source, std::span<const std::int16_t>, std::size_t);
template void Mixer::push(Source, std::span<const std::int32_t>, std::size_t);
template void Mixer::push(Source, std::span<const std::uint16_t>, std::size_t);

void next_frame(Mixer& mixer, std::span<float> frame) {
    float left[FRAME_SAMPLES];
    float right[FRAME_SAMPLES];
    {
        std::lock_guard guard(mixer.microphone_.lock);
        take(mixer.microphone_.input, left);
    }
    if (mixer.system_) {
        std::lock_guard guard(mixer.system_->lock);
        take(mixer.system_->input, right);
    } else {
        std::fill(std::begin(right), std::end(right), 0.0f);
    }
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
        frame[2 * i] = left[i];
        frame[2 * i + 1] = right[i];
        // std::max with a NaN on the right keeps the left: NaN samples never become the peak.
        peak_left = std::max(peak_left, std::abs(left[i]));
        peak_right = std::max(peak_right, std::abs(right[i]));
    }
    float held_left = 0.0f;
    float held_right = 0.0f;
    {
        std::lock_guard guard(mixer.peaks_lock_);
        mixer.peaks_[0] = std::max(mixer.peaks_[0] * 0.85f, peak_left);
        mixer.peaks_[1] = std::max(mixer.peaks_[1] * 0.85f, peak_right);
        held_left = mixer.peaks_[0];
        held_right = mixer.peaks_[1];
    }
    const float mic_db = level_db(held_left);
    const float system_db = level_db(held_right);
    const auto now = mixer.clock_->now();
    std::lock_guard guard(mixer.levels_lock_);
    mixer.levels_ = MixerLevels{mic_db, system_db, now};
}

}  // namespace recorder_audio::mixer
