#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "drift/drift_resampler.hpp"
#include "mixer/sample_queue.hpp"

namespace spdlog {
class logger;
}

namespace recorder_audio::mixer {

inline constexpr std::size_t FRAME_SAMPLES = 960;            // per channel, 20 ms at 48 kHz
inline constexpr std::size_t FRAME_FLOATS = 2 * FRAME_SAMPLES;  // interleaved stereo
inline constexpr std::size_t QUEUE_LIMIT = 96000;             // 2 s at 48 kHz
inline constexpr float SILENCE_DB = -120.0f;

// One source of a capture run: its resampler and its queue of 48 kHz samples.
struct MixerInput {
    MixerInput(drift::DriftResampler resampler, recorder_core::Clock::Instant started);

    drift::DriftResampler resampler;
    SampleQueue queue{QUEUE_LIMIT};
    std::uint64_t dropped = 0;      // thrown away at the queue limit
    std::uint64_t zero_filled = 0;  // replaced by silence because the queue ran short
    std::uint64_t samples = 0;      // 48 kHz samples queued
    recorder_core::Clock::Instant started;
};

// Builds a source for a device running at `device_rate` Hz; fails with
// "převzorkování nelze nastavit: {}".
std::expected<MixerInput, std::string> new_drift_resampler(std::uint32_t device_rate,
                                                           const recorder_core::Clock& clock);

struct MixerLevels {
    float mic_db = SILENCE_DB;
    float system_db = SILENCE_DB;
    // None while there are no levels: before the first frame and after the segment ended.
    std::optional<recorder_core::Clock::Instant> published;
};

struct InputCounts {
    std::uint64_t samples = 0;
    std::uint64_t zero_filled = 0;
    std::uint64_t dropped = 0;
};

enum class Source { Microphone, System };

// The shared buffer of one capture run: the capture threads push into it, the segment writer takes a
// 20 ms stereo frame (microphone left, system right) from it every 20 ms. Every member has its own lock and
// no operation holds two of them, so there is no lock order.
class Mixer {
public:
    Mixer(MixerInput microphone, std::optional<MixerInput> system, std::shared_ptr<const recorder_core::Clock> clock);

    // One device buffer of interleaved frames of `channels` samples (see `mixer_push_microphone`). Sample
    // types: float, std::int16_t, std::int32_t, std::uint16_t.
    template <typename Sample> void push(Source source, std::span<const Sample> samples, std::size_t channels);

    bool has_system() const { return system_.has_value(); }
    const recorder_core::Clock& clock() const { return *clock_; }

    MixerLevels levels() const;
    void clear_levels();

    InputCounts microphone_counts() const;
    // Zero counts when there is no system input.
    InputCounts system_counts() const;
    double microphone_target_ratio() const;
    // 1.0 when there is no system input.
    double system_target_ratio() const;

    // Queued samples of each source, for watching the queues.
    std::size_t microphone_queued() const;
    std::size_t system_queued() const;

    // Puts a new converter for a changed output device in place; the queue and its counters stay.
    void replace_system_resampler(drift::DriftResampler resampler);

private:
    friend void next_frame(Mixer&, std::span<float>);

    struct Guarded {
        explicit Guarded(MixerInput in) : input(std::move(in)) {}
        mutable std::mutex lock;
        MixerInput input;
    };

    std::shared_ptr<const recorder_core::Clock> clock_;
    // Looked up once: the audio threads must not search the loggers.
    std::shared_ptr<spdlog::logger> log_;
    Guarded microphone_;
    std::optional<Guarded> system_;
    mutable std::mutex levels_lock_;
    MixerLevels levels_;
    std::mutex peaks_lock_;
    float peaks_[2] = {0.0f, 0.0f};
};

// Push one device buffer of interleaved float frames. The microphone keeps each frame's first channel, the
// system sound the mean of its channels. Failures are logged, never returned: these run on audio threads,
// and allocate nothing.
inline void mixer_push_microphone(Mixer& mixer, std::span<const float> samples, std::size_t channels) {
    mixer.push(Source::Microphone, samples, channels);
}
// Does nothing when the mixer has no system input.
inline void mixer_push_system(Mixer& mixer, std::span<const float> samples, std::size_t channels) {
    mixer.push(Source::System, samples, channels);
}

// Fills `frame` (FRAME_FLOATS) with the next 960 samples of each source, silence where a source ran
// short, and publishes the levels stamped with the mixer clock's time.
void next_frame(Mixer& mixer, std::span<float> frame);

inline void clear_levels(Mixer& mixer) { mixer.clear_levels(); }

}  // namespace recorder_audio::mixer
