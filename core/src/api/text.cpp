#include "api/text.hpp"

#include <cstdint>
#include <optional>

namespace recorder_core::api {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the valid UTF-8 sequence at `pos` and its code point, or nothing when it is invalid.
std::optional<std::pair<std::size_t, char32_t>> decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return std::make_pair(std::size_t{1}, char32_t{b0});
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::make_pair(len, cp);
}

// Start of the last code point of `s` (which is valid UTF-8 up to its end) or npos.
std::size_t last_code_point(std::string_view s) {
    if (s.empty()) return std::string_view::npos;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim_leading_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto cp = decode_at(text, begin);
        if (!cp || !is_white_space(cp->second)) break;
        begin += cp->first;
    }
    return text.substr(begin);
}

std::string_view trim_trailing_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t at = last_code_point(text);
        auto cp = decode_at(text, at);
        if (!cp || at + cp->first != text.size() || !is_white_space(cp->second)) break;
        text = text.substr(0, at);
    }
    return text;
}

std::string trim_whitespace(std::string_view text) {
    return std::string(trim_trailing_whitespace(trim_leading_whitespace(text)));
}

std::string trim_trailing_slashes(std::string_view address) {
    std::string out = trim_whitespace(address);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string percent_encode_segment(std::string_view segment) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (auto cp = decode_at(bytes, pos)) {
            out.append(bytes.substr(pos, cp->first));
            pos += cp->first;
        } else {
            out += "\xEF\xBF\xBD";
            ++pos;
        }
    }
    return out;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace recorder_core::api
