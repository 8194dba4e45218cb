#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recorder_capture_windows::registry {

// The application name of a consent-store key name or an executable path: the part after the last '#',
// '\' or '/', trimmed, in ASCII lower case. None for an empty text, for "NonPackaged" in any case, and for
// a text ending in a separator. A package name is only lower-cased.
std::optional<std::string> exe_name_from_path(std::string_view text);

// A copy with the ASCII letters lower-cased (no other letter is touched).
std::string ascii_lower(std::string_view text);

// Equal when the ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace recorder_capture_windows::registry
