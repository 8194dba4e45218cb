#include "entry/log_level.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace norvexia_recorder_lib::entry {

namespace {

struct Decoded {
    char32_t code;
    std::size_t length;
};

// One UTF-8 sequence at the start of `s`; none when it is malformed.
std::optional<Decoded> decode_front(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > s.size()) return std::nullopt;
    char32_t code = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c >> 6) != 0x2) return std::nullopt;
        code = (code << 6) | (c & 0x3F);
    }
    static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, length};
}

bool valid_utf8(std::string_view s) {
    while (!s.empty()) {
        auto d = decode_front(s);
        if (!d) return false;
        s.remove_prefix(d->length);
    }
    return true;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims white space at both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        auto d = decode_front(s);
        if (!is_white_space(d->code)) break;
        s.remove_prefix(d->length);
    }
    while (!s.empty()) {
        // Step back to the start of the last sequence.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) >> 6) == 0x2) --start;
        auto d = decode_front(s.substr(start));
        if (!is_white_space(d->code)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

spdlog::level::level_enum log_level_from(const char* raw, std::FILE* err) {
    if (!raw) return spdlog::level::info;
    std::string_view value(raw);
    if (!valid_utf8(value)) return spdlog::level::info;
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels{{
        {"off", spdlog::level::off},
        {"error", spdlog::level::err},
        {"warn", spdlog::level::warn},
        {"info", spdlog::level::info},
        {"debug", spdlog::level::debug},
        {"trace", spdlog::level::trace},
    }};
    auto trimmed = trim(value);
    for (const auto& [name, level] : kLevels) {
        if (equals_ignoring_ascii_case(trimmed, name)) return level;
    }
    fmt::print(err, "{}={} nerozumím, používám výchozí úroveň\n", kLogLevelVariable, value);
    std::fflush(err);
    return spdlog::level::info;
}

}  // namespace norvexia_recorder_lib::entry
