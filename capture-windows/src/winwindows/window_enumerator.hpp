#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recorder_capture_windows::winwindows {

// One top-level window of the desktop.
struct TopLevelWindow {
    // The window's title as UTF-8 text (what cannot be decoded replaced by U+FFFD); empty when it has none
    // or it cannot be read.
    std::string title;
    // The owning process; 0 when it cannot be told.
    std::uint32_t process_id = 0;
    // Shown on the desktop (a minimised window counts as shown).
    bool visible = false;
};

// One pass over the top-level windows.
struct WindowEnumeration {
    // In the system's order; after a failure, those listed before it.
    std::vector<TopLevelWindow> windows;
    // Why the pass ended early.
    std::optional<std::string> failure;
};

// The desktop's windows.
class WindowEnumerator {
public:
    virtual ~WindowEnumerator() = default;
    // All top-level windows. A desktop without windows the program can see gives an empty list, not a failure.
    virtual WindowEnumeration enumerate() = 0;
};

}  // namespace recorder_capture_windows::winwindows
