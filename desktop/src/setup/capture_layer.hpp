#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/manual_meeting_source.hpp"
#include "capture/meeting_source.hpp"
#include "capture/segment_sink.hpp"
#include "lib/capture_platform.hpp"

namespace norvexia_recorder_lib::setup {

// What the start of the capture layer gives the set-up.
struct CaptureLayerStart {
    std::unique_ptr<recorder_core::capture::SegmentSink> sink;
    std::vector<std::unique_ptr<recorder_core::capture::MeetingSource>> sources;
    std::shared_ptr<std::atomic<bool>> recording_active;
    std::optional<std::string> warning;
    bool started = false;
};

// The capture layer that did not start: the placeholder tone sink, the manual meeting source alone, and
// `failure` as the warning.
CaptureLayerStart capture_unavailable(std::string failure);

// Starts the platform's capture layer: the audio session over the platform's capture and the meeting
// detector ahead of the manual meeting source when it comes up, otherwise the placeholder tone sink with the
// reason as the warning.
CaptureLayerStart start_capture_layer(const recorder_capture_windows::CapturePlatform& platform);

}  // namespace norvexia_recorder_lib::setup
