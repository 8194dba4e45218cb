#include "windows/win32_text.hpp"

#include "registry/registry_string.hpp"

namespace recorder_capture_windows::windows {

// wchar_t is a UTF-16 unit on Windows; the conversions are the registry module's.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide_text(std::string_view utf8) {
    std::u16string units = registry::to_wide_nul(utf8);
    units.pop_back();
    return std::wstring(units.begin(), units.end());
}

std::string utf8_text(std::wstring_view units) {
    return registry::utf16_to_utf8(std::u16string(units.begin(), units.end()));
}

}  // namespace recorder_capture_windows::windows
