#pragma once

#include <string>
#include <string_view>

namespace recorder_capture_windows::windows {

// UTF-8 text as the UTF-16 that Win32 calls take (invalid sequences become U+FFFD); c_str() is the
// NUL-terminated form.
std::wstring wide_text(std::string_view utf8);

// UTF-16 units from a Win32 call as UTF-8 text, each unpaired surrogate replaced by U+FFFD.
std::string utf8_text(std::wstring_view units);

}  // namespace recorder_capture_windows::windows
