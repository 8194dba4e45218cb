#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/process_images.hpp"
#include "winwindows/window_enumerator.hpp"

namespace recorder_capture_windows::winwindows {

// A browser window showing a Meet call.
struct MeetWindow {
    // "Meet – {}" with the call's name (U+2013 between single spaces).
    std::string title;
    // The name when it is a meeting code.
    std::optional<std::string> code;
    // The browser's lower-case executable name.
    std::string exe;
    bool visible = false;

    bool operator==(const MeetWindow&) const = default;
};

// The result of one window scan, in the order the windows were listed.
struct WindowScan {
    std::vector<MeetWindow> windows;
};

// Where the meeting detector gets window titles from.
class WindowTitlesProvider {
public:
    virtual ~WindowTitlesProvider() = default;
    virtual WindowScan scan() = 0;
};

// Scans the top-level windows for browser windows (other than the program's own) whose titles show a Meet
// call. Each process is named at most once per scan.
class WindowLister final : public WindowTitlesProvider {
public:
    WindowLister(std::uint32_t own_pid, std::shared_ptr<WindowEnumerator> windows,
                 std::shared_ptr<const process::ProcessImages> processes);
    // Never fails: a failed enumeration is logged, and what was listed before it is scanned.
    WindowScan scan() override;

private:
    std::uint32_t own_pid_;
    std::shared_ptr<WindowEnumerator> windows_;
    std::shared_ptr<const process::ProcessImages> processes_;
};

}  // namespace recorder_capture_windows::winwindows
