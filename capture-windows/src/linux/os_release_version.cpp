#include "linux/os_release_version.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "api/text.hpp"
#include "logging/log.hpp"

namespace recorder_capture_windows::linux {

namespace {

// One assignment's value: a double-quoted text (with \" \\ \$ \` escapes), a single-quoted text, or a bare
// word (with backslash escapes).
std::string unquote(std::string_view value) {
    std::string out;
    if (!value.empty() && value.front() == '\'') {
        const auto end = value.find('\'', 1);
        return std::string(value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    }
    const bool quoted = !value.empty() && value.front() == '"';
    for (std::size_t i = quoted ? 1 : 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '"') break;
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (!quoted || next == '"' || next == '\\' || next == '$' || next == '`') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::map<std::string, std::string, std::less<>> parse_assignments(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = recorder_core::api::trim_whitespace(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values[trimmed.substr(0, eq)] = unquote(std::string_view(trimmed).substr(eq + 1));
    }
    return values;
}

}  // namespace

std::string os_release_display_version(std::string_view text) {
    const auto values = parse_assignments(text);
    const auto get = [&](std::string_view key) -> std::string {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : recorder_core::api::trim_whitespace(it->second);
    };
    std::string display = get("PRETTY_NAME");
    if (display.empty()) {
        display = get("NAME");
        const std::string version = get("VERSION");
        if (!display.empty() && !version.empty()) display += " " + version;
    }
    return recorder_core::api::replace_invalid_utf8(display);
}

OsReleaseVersionReader::OsReleaseVersionReader(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}

registry::WindowsVersion OsReleaseVersionReader::read_windows_version() const {
    for (const auto& file : files_) {
        std::ifstream in(file, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) continue;
        return registry::windows_version(os_release_display_version(text.str()), 0);
    }
    recorder_core::logging::logger("recorder_capture_windows::registry")
        ->warn("verzi systému nelze z /etc/os-release vyčíst");
    return registry::windows_version("", 0);
}

}  // namespace recorder_capture_windows::linux
