#include "windows/win32_process_images.hpp"

#include <windows.h>

#include "windows/win32_text.hpp"

namespace recorder_capture_windows::windows {

namespace {

constexpr DWORD IMAGE_PATH_UNITS = 260;

std::optional<std::string> query_image(HANDLE process) {
    wchar_t path[IMAGE_PATH_UNITS] = {};
    DWORD length = IMAGE_PATH_UNITS;
    if (!QueryFullProcessImageNameW(process, 0, path, &length)) return std::nullopt;
    return utf8_text(std::wstring_view(path, std::min(length, IMAGE_PATH_UNITS)));
}

}  // namespace

std::optional<std::string> Win32ProcessImages::image_path(std::uint32_t pid) const {
    if (pid == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    auto path = query_image(process);
    CloseHandle(process);
    return path;
}

// The pseudo handle of the own process needs no closing.
std::optional<std::string> Win32ProcessImages::own_image_path() const { return query_image(GetCurrentProcess()); }

std::uint32_t Win32ProcessImages::own_pid() const { return GetCurrentProcessId(); }

}  // namespace recorder_capture_windows::windows
