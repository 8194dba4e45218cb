#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "mixer/mixer.hpp"
#include "wasapi/audio_host.hpp"
#include "wasapi/problem_slot.hpp"

// The streams of one capture run: the microphone, the loopback of the system sound, the silent output
// that keeps the output device running, and the one error callback they share.
namespace recorder_capture_windows::wasapi {

inline constexpr std::string_view MICROPHONE_LABEL = "mikrofon";
inline constexpr std::string_view SYSTEM_LABEL = "zvuk systému";
inline constexpr std::string_view SILENT_OUTPUT_LABEL = "tichý výstup";

// What a stream's error callback is bound to.
struct StreamErrorState {
    // The run's output-changed flag, taken by the output follow-up.
    std::shared_ptr<std::atomic<bool>> output_changed;
    // Names the stream in the log.
    std::string_view label;
    // The microphone's only: where its end is noted, so that the segment is closed and a new capture
    // started instead of recording silence in its place.
    std::shared_ptr<ProblemSlot> lost;
};

// A change of the default device raises the output-changed flag and logs nothing; any other error is
// logged as a warning "label: text". The end of the microphone's stream is also noted as lost.
void on_stream_error(const StreamErrorState& state, AudioError error);

// The microphone stream on the default input device, in the device's own configuration and sample type,
// pushing into the run's Mixer. Not started. Unsupported sample formats fail with
// "neznámý formát vzorků {}"; the layer's errors come back unchanged.
std::expected<std::unique_ptr<AudioStream>, AudioError> build_microphone_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<recorder_audio::mixer::Mixer> mixer,
    std::size_t channels, std::shared_ptr<std::atomic<bool>> output_changed, std::shared_ptr<ProblemSlot> lost);

// The loopback stream of the system sound on the default output device, under the same rules.
std::expected<std::unique_ptr<AudioStream>, AudioError> build_system_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<recorder_audio::mixer::Mixer> mixer,
    std::size_t channels, std::shared_ptr<std::atomic<bool>> output_changed);

// A render stream of silence on the output device (the same configuration as its loopback stream), so
// that loopback delivers even while nothing plays.
std::expected<std::unique_ptr<AudioStream>, AudioError> build_silent_output_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<std::atomic<bool>> output_changed);

}  // namespace recorder_capture_windows::wasapi
