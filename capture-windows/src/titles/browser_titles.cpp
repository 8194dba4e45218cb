#include "titles/browser_titles.hpp"

#include <algorithm>

#include "api/text.hpp"
#include "registry/exe_name.hpp"

namespace recorder_capture_windows::titles {

namespace {

using recorder_core::api::trim_leading_whitespace;
using recorder_core::api::trim_trailing_whitespace;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "(3) ", "(12+) ": a counter of unread items, which the browser shows before the page's own title.
std::string_view strip_counter(std::string_view t) {
    if (t.empty() || t.front() != '(') return t;
    const auto close = t.find(')', 1);
    if (close == std::string_view::npos || close == 1) return t;
    const auto inside = t.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(), [](char c) { return is_ascii_digit(c) || c == ' ' || c == '+'; })) {
        return t;
    }
    return trim_leading_whitespace(t.substr(close + 1));
}

// Cuts "… and 2 more pages" (a window holding several tabs) at the first " and " that is followed by
// digits and " more page".
std::string_view strip_more_pages(std::string_view t) {
    constexpr std::string_view AND = " and ";
    constexpr std::string_view MORE = " more page";
    for (auto at = t.find(AND); at != std::string_view::npos; at = t.find(AND, at + 1)) {
        std::size_t pos = at + AND.size();
        const std::size_t digits_start = pos;
        while (pos < t.size() && is_ascii_digit(t[pos])) ++pos;
        if (pos > digits_start && t.substr(pos, MORE.size()) == MORE) return t.substr(0, at);
    }
    return t;
}

std::string_view strip_browser_suffixes(std::string_view t) {
    for (bool removed = true; removed;) {
        removed = false;
        for (const auto suffix : BROWSER_TITLE_SUFFIXES) {
            if (t.ends_with(suffix)) {
                t = trim_trailing_whitespace(t.substr(0, t.size() - suffix.size()));
                removed = true;
                break;
            }
        }
    }
    return t;
}

bool all_lower_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

bool is_browser_exe(std::string_view name) {
    const std::string lower = registry::ascii_lower(recorder_core::api::trim_whitespace(name));
    return std::find(BROWSER_EXES.begin(), BROWSER_EXES.end(), lower) != BROWSER_EXES.end();
}

std::optional<std::string> clean_browser_title(std::string_view raw_title) {
    std::string_view t = trim_leading_whitespace(raw_title);
    t = strip_counter(t);
    t = strip_more_pages(t);
    t = trim_trailing_whitespace(t);
    t = strip_browser_suffixes(t);

    if (!t.starts_with("Meet")) return std::nullopt;
    t = trim_leading_whitespace(t.substr(4));
    bool separated = false;
    for (const std::string_view separator : {"\u2013", "\u2014", "-", ":"}) {
        if (t.starts_with(separator)) {
            t.remove_prefix(separator.size());
            separated = true;
            break;
        }
    }
    if (!separated) return std::nullopt;
    std::string name = recorder_core::api::trim_whitespace(t);
    if (name.empty() || registry::ascii_iequals(name, "google meet")) return std::nullopt;
    return name;
}

std::optional<std::string> meeting_code(std::string_view name) {
    constexpr std::array<std::size_t, 3> LENGTHS{3, 4, 3};
    std::size_t start = 0;
    for (std::size_t part = 0; part < LENGTHS.size(); ++part) {
        const auto end = part + 1 < LENGTHS.size() ? name.find('-', start) : name.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto piece = name.substr(start, end - start);
        if (piece.size() != LENGTHS[part] || !all_lower_ascii(piece)) return std::nullopt;
        start = end + 1;
    }
    return std::string(name);
}

}  // namespace recorder_capture_windows::titles
