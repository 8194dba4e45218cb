#include "state/auto_mode.hpp"

#include <string>

namespace norvexia_recorder_lib::state {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<AutoMode> parse_auto_mode(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "auto") return AutoMode::Auto;
    if (lower == "ask") return AutoMode::Ask;
    if (lower == "off") return AutoMode::Off;
    return std::nullopt;
}

const char* auto_mode_text(AutoMode mode) {
    switch (mode) {
    case AutoMode::Ask: return "ask";
    case AutoMode::Off: return "off";
    case AutoMode::Auto: break;
    }
    return "auto";
}

}  // namespace norvexia_recorder_lib::state
