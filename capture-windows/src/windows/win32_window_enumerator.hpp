#pragma once

#include "winwindows/window_enumerator.hpp"

namespace recorder_capture_windows::windows {

// The desktop's top-level windows through EnumWindows: titles with GetWindowTextLengthW and GetWindowTextW,
// owners with GetWindowThreadProcessId, visibility with IsWindowVisible.
class Win32WindowEnumerator final : public winwindows::WindowEnumerator {
public:
    winwindows::WindowEnumeration enumerate() override;
};

}  // namespace recorder_capture_windows::windows
