#include "setup/capture_layer.hpp"

#include "capture/tone_sink.hpp"
#include "lib/capture_layer.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::setup {

namespace {
std::shared_ptr<spdlog::logger> platform_log() { return recorder_core::logging::logger("norvexia_recorder_lib::platform"); }
}  // namespace

CaptureLayerStart capture_unavailable(std::string failure) {
    CaptureLayerStart start;
    start.sink = std::make_unique<recorder_core::capture::ToneSink>();
    // Nothing of this program fills its slot: the manual source holds the only handle to it.
    start.sources.push_back(std::make_unique<recorder_core::capture::ManualMeetingSource>(
        std::make_shared<recorder_core::capture::ManualMeetingSource::Slot>()));
    start.recording_active = std::make_shared<std::atomic<bool>>(false);
    start.warning = std::move(failure);
    return start;
}

CaptureLayerStart start_capture_layer(const recorder_capture_windows::CapturePlatform& platform) {
    auto layer = recorder_capture_windows::init_capture_layer(platform);
    if (!layer) {
        platform_log()->error("{} capture vrstvu nelze inicializovat: {}", platform.system_name, layer.error());
        return capture_unavailable(layer.error());
    }
    platform_log()->info("{} capture vrstva připravena (Ogg/Opus, {})", platform.system_name,
                         platform.audio_host->capture_mode());
    CaptureLayerStart start = capture_unavailable("");
    start.sink = std::move(layer->sink);
    start.sources.insert(start.sources.begin(), std::move(layer->detector));
    start.recording_active = std::move(layer->assume_mic_in_use);
    start.warning = std::move(layer->warning);
    start.started = true;
    return start;
}

}  // namespace norvexia_recorder_lib::setup
