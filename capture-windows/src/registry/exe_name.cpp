#include "registry/exe_name.hpp"

#include "api/text.hpp"

namespace recorder_capture_windows::registry {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<std::string> exe_name_from_path(std::string_view text) {
    const std::string trimmed = recorder_core::api::trim_whitespace(text);
    if (trimmed.empty() || ascii_iequals(trimmed, "NonPackaged")) return std::nullopt;
    const auto separator = trimmed.find_last_of("#\\/");
    const std::string name = recorder_core::api::trim_whitespace(
        separator == std::string::npos ? std::string_view(trimmed) : std::string_view(trimmed).substr(separator + 1));
    if (name.empty()) return std::nullopt;
    return ascii_lower(name);
}

}  // namespace recorder_capture_windows::registry
