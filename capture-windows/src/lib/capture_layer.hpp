#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "capture/meeting_source.hpp"
#include "capture/segment_sink.hpp"
#include "lib/capture_platform.hpp"

namespace recorder_capture_windows {

// What the capture layer's start hands the set-up.
struct CaptureLayer {
    // The audio session around the layer's capture backend.
    std::unique_ptr<recorder_core::capture::SegmentSink> sink;
    // The meeting detector, with the microphone-use watcher running behind it.
    std::unique_ptr<recorder_core::capture::MeetingSource> detector;
    // On while a recording runs (the start action sets it); read by the meeting detection.
    std::shared_ptr<std::atomic<bool>> assume_mic_in_use;
    // A capture-layer warning for the user.
    std::optional<std::string> warning;
};

// Brings the capture layer up once at start-up. Refuses (with the user text) a system build older than the
// oldest supported one and a watcher thread that cannot be started; then nothing of the layer exists. A sound
// server that cannot be reached yet is no refusal: each capture start and the watcher look for it again.
std::expected<CaptureLayer, std::string> init_capture_layer(const CapturePlatform& platform);

}  // namespace recorder_capture_windows
