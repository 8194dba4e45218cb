#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "recorder/recorder_event.hpp"

namespace norvexia_recorder_lib::state {

// What the window and the tray show.
struct UiStatus {
    std::string state_text = "idle";
    std::optional<std::string> problem_text;
    std::optional<std::string> sink_warning;
    std::int64_t elapsed_ms = 0;
    bool uploading = false;
    bool problem = false;
    bool quitting = false;

    bool operator==(const UiStatus&) const = default;
};

// The status change an engine or uploader event makes.
void apply_event(UiStatus& status, const recorder_core::recorder::RecorderEvent& event);

// The warning the window shows: the first present of the problem text, the sink's warning and the capture
// layer's start-up warning.
std::optional<std::string> current_warning(const UiStatus& status, const std::optional<std::string>& capture_warning);

}  // namespace norvexia_recorder_lib::state
