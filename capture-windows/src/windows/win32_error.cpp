#include "windows/win32_error.hpp"

#include <windows.h>

#include "sessions/capture_sessions.hpp"
#include "windows/win32_text.hpp"

namespace recorder_capture_windows::windows {

std::string system_message(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return {};
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.remove_suffix(1);
    }
    std::string message = utf8_text(text);
    LocalFree(buffer);
    return message;
}

std::string describe_code(std::uint32_t code) {
    std::string message = system_message(code);
    sessions::SessionError error{message.empty() ? std::nullopt : std::optional<std::string>(std::move(message)), code};
    return sessions::describe(error);
}

}  // namespace recorder_capture_windows::windows
