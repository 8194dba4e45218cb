#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvexia_recorder_lib::state {

// What the window and the tray show of the application. Guarded by its own mutex in the application state
// and only ever copied whole or changed a few fields at a time.
struct UiStatus {
    std::string state_text = "idle";  // the recorder's state name
    std::optional<std::string> problem_text;
    std::optional<std::string> sink_warning;
    std::optional<std::string> detection_warning;
    std::int64_t elapsed_ms = 0;
    bool uploading = false;
    bool problem = false;
    bool quitting = false;

    bool operator==(const UiStatus&) const = default;
};

}  // namespace norvexia_recorder_lib::state
