#include "windows/win32_window_enumerator.hpp"

#include <windows.h>

#include <exception>
#include <vector>

#include "windows/win32_error.hpp"
#include "windows/win32_text.hpp"

namespace recorder_capture_windows::windows {

namespace {

std::string window_title(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    if (copied <= 0) return {};
    return utf8_text(std::wstring_view(text.data(), static_cast<std::size_t>(copied)));
}

struct Pass {
    std::vector<winwindows::TopLevelWindow> windows;
    bool failed = false;
};

BOOL CALLBACK collect_window(HWND window, LPARAM parameter) {
    auto& pass = *reinterpret_cast<Pass*>(parameter);
    // Nothing thrown may cross the system's call back into this program.
    try {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        pass.windows.push_back({window_title(window), pid, IsWindowVisible(window) != FALSE});
        return TRUE;
    } catch (const std::exception&) {
        pass.failed = true;
        return FALSE;
    }
}

}  // namespace

winwindows::WindowEnumeration Win32WindowEnumerator::enumerate() {
    Pass pass;
    SetLastError(ERROR_SUCCESS);
    const BOOL completed = EnumWindows(collect_window, reinterpret_cast<LPARAM>(&pass));
    const DWORD error = GetLastError();
    winwindows::WindowEnumeration result{std::move(pass.windows), std::nullopt};
    if (pass.failed) {
        result.failure = "nedostatek paměti";
    } else if (!completed && error != ERROR_SUCCESS) {
        result.failure = describe_code(error);
    }
    return result;
}

}  // namespace recorder_capture_windows::windows
