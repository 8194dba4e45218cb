#include "wasapi/system_audio_streams.hpp"

#include "logging/log.hpp"
#include "wasapi/capture_streams.hpp"
#include "wasapi/wasapi_log.hpp"

namespace recorder_capture_windows::wasapi {

void SystemAudioStreams::replace(std::optional<SystemStreamPair> next) {
    std::lock_guard guard(lock_);
    if (pair_) {
        pair_->loopback.reset();
        pair_->silent_output.reset();
    }
    pair_ = std::move(next);
}

bool SystemAudioStreams::holds_pair() const {
    std::lock_guard guard(lock_);
    return pair_.has_value();
}

std::expected<SystemStreamPair, AudioError> open_system_audio(AudioDevice& device, const StreamConfig& config,
                                                              std::shared_ptr<recorder_audio::mixer::Mixer> mixer,
                                                              std::shared_ptr<std::atomic<bool>> output_changed) {
    auto loopback = build_system_stream(device, config, std::move(mixer), config.channels, output_changed);
    if (!loopback) return std::unexpected(loopback.error());
    if (auto playing = (*loopback)->play(); !playing) return std::unexpected(playing.error());

    SystemStreamPair pair{std::move(*loopback), nullptr};
    auto silent = build_silent_output_stream(device, config, std::move(output_changed));
    if (!silent) {
        log()->warn("tichý výstupní stream nelze vytvořit: {}", silent.error().text());
    } else if (auto playing = (*silent)->play(); !playing) {
        log()->warn("tichý výstupní stream nelze spustit: {}", playing.error().text());
    } else {
        pair.silent_output = std::move(*silent);
    }
    return pair;
}

}  // namespace recorder_capture_windows::wasapi
