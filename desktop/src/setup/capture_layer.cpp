#include "setup/capture_layer.hpp"

#include "capture/tone_sink.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::setup {

CaptureLayerStart capture_unavailable(std::string failure) {
    CaptureLayerStart start;
    start.sink = std::make_unique<recorder_core::capture::ToneSink>();
    start.meeting_signal_slot = std::make_shared<recorder_core::capture::ManualMeetingSource::Slot>();
    start.sources.push_back(std::make_unique<recorder_core::capture::ManualMeetingSource>(start.meeting_signal_slot));
    start.recording_active = std::make_shared<std::atomic<bool>>(false);
    start.detection_obstacle_mutex = std::make_shared<std::mutex>();
    start.detection_obstacle = std::make_shared<std::optional<std::string>>();
    start.ask_fallback_label_mutex = std::make_shared<std::mutex>();
    start.ask_fallback_label = std::make_shared<std::optional<std::string>>();
    start.warning = std::move(failure);
    return start;
}

CaptureLayerStart start_capture_layer() {
    const std::string failure =
        "Zvuk mikrofonu a systému tato verze zatím nahrávat neumí — místo něj se nahrává zkušební tón.";
    recorder_core::logging::logger("norvexia_recorder_lib::platform")
        ->error("Windows capture vrstvu nelze inicializovat: {}", failure);
    return capture_unavailable(failure);
}

}  // namespace norvexia_recorder_lib::setup
