#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace audio_test {

// Magnitudes of the bins 0 .. n/2 of the discrete Fourier transform of `samples` (a power of two long)
// under a four-term Blackman-Harris window, whose side lobes (-92 dB) stay below anything the tests measure.
std::vector<double> magnitude_spectrum(std::span<const float> samples);

struct ToneSpectrum {
    // Frequency of the strongest component, refined between the bins.
    double frequency = 0.0;
    // The strongest component farther than the guard band from it, in dB relative to it.
    double strongest_other_db = 0.0;
};

// Where the strongest tone of `samples` lies and how strong everything else is: images, aliases and
// distortion, but not the tone's own spread within `guard_hz` of it.
ToneSpectrum tone_spectrum(std::span<const float> samples, double sample_rate, double guard_hz);

// Frame `index` of a stereo stream (960 interleaved pairs at 48 kHz) with a tone of half amplitude on each
// channel: `left_hz` on the left, `right_hz` on the right.
std::vector<float> tone_frame(std::size_t index, double left_hz = 1000.0, double right_hz = 440.0);

// Where bursts of a tone at `frequency` begin in `samples` (48 kHz): for each burst the end of the first
// 2 ms window, in steps of 1 ms, over which the tone's amplitude reaches `threshold`. After a burst is found
// the next is looked for `apart` samples later.
std::vector<std::size_t> burst_onsets(std::span<const float> samples, double frequency, double threshold,
                                      std::size_t apart);

struct BurstDelay {
    // Where the burst begins in the reference channel, in seconds from the start.
    double at_s = 0.0;
    // How much later it begins in the other channel (negative: earlier), in seconds.
    double delay_s = 0.0;
};

// How much later each burst of `reference` (one every `period_s`) begins in `other`, for the bursts found in
// both within 0.4 periods of each other: how far apart two channels that heard the same bursts are.
std::vector<BurstDelay> burst_delays(std::span<const float> reference, std::span<const float> other, double frequency,
                                     double threshold, double period_s);

}  // namespace audio_test
