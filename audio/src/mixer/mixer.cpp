#include "mixer/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "logging/log.hpp"

namespace recorder_audio::mixer {

namespace {

using recorder_core::Clock;

auto log() { return recorder_core::logging::logger("recorder_audio::mixer"); }

enum class Reduce { FirstChannel, Mean };

void reduce_to_mono(std::span<const float> samples, std::size_t channels, Reduce how, std::vector<float>& out) {
    out.clear();
    if (channels < 2) {
        out.assign(samples.begin(), samples.end());
        return;
    }
    for (std::size_t i = 0; i < samples.size(); i += channels) {
        const std::size_t n = std::min(channels, samples.size() - i);
        if (how == Reduce::FirstChannel) {
            out.push_back(samples[i]);
        } else {
            float sum = 0.0f;
            for (std::size_t c = 0; c < n; ++c) sum += samples[i + c];
            // A short last frame is still divided by the channel count: its missing channels are silent.
            out.push_back(sum / static_cast<float>(channels));
        }
    }
}

void push(MixerInput& input, const Clock& clock, std::span<const float> samples, std::size_t channels, Reduce how,
          const char* source) {
    const auto now = clock.now();
    const auto elapsed = now > input.started ? now - input.started : Clock::Instant::duration::zero();
    reduce_to_mono(samples, channels, how, input.scratch);
    input.converted.clear();
    auto done = input.resampler.resample_with_drift(input.scratch, elapsed, input.converted);
    if (!done) log()->warn("{}: převzorkování selhalo: {}", source, done.error());
    input.samples += input.converted.size();
    input.dropped += input.queue.push(input.converted);
}

// Moves up to one frame of a source into `half`; gives the shortfall.
std::size_t take(MixerInput& input, std::span<float> half) {
    const std::size_t got = input.queue.pop(half);
    std::fill(half.begin() + static_cast<std::ptrdiff_t>(got), half.end(), 0.0f);
    const std::size_t missing = half.size() - got;
    input.zero_filled += missing;
    return missing;
}

float level_db(float peak) {
    if (!(peak > 0.0f)) return SILENCE_DB;
    return std::max(20.0f * std::log10(peak), SILENCE_DB);
}

}  // namespace

MixerInput::MixerInput(drift::DriftResampler r, Clock::Instant s) : resampler(std::move(r)), started(s) {
    scratch.reserve(3840);
    converted.reserve(3840);
}

std::expected<MixerInput, std::string> new_drift_resampler(std::uint32_t device_rate, const Clock& clock) {
    auto resampler = drift::DriftResampler::create(device_rate);
    if (!resampler) return std::unexpected("převzorkování nelze nastavit: " + resampler.error());
    return MixerInput(std::move(*resampler), clock.now());
}

Mixer::Mixer(MixerInput microphone, std::optional<MixerInput> system, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), microphone_(std::move(microphone)) {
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

void mixer_push_microphone(Mixer& mixer, std::span<const float> samples, std::size_t channels) {
    std::lock_guard guard(mixer.microphone_.lock);
    push(mixer.microphone_.input, *mixer.clock_, samples, channels, Reduce::FirstChannel, "mikrofon");
}

void mixer_push_system(Mixer& mixer, std::span<const float> samples, std::size_t channels) {
    if (!mixer.system_) return;
    std::lock_guard guard(mixer.system_->lock);
    push(mixer.system_->input, *mixer.clock_, samples, channels, Reduce::Mean, "zvuk systému");
}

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
