#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::api {

// Removes Unicode White_Space from both ends of a UTF-8 text.
std::string trim_whitespace(std::string_view text);
// Removes Unicode White_Space from the start, or from the end, of a UTF-8 text.
std::string_view trim_leading_whitespace(std::string_view text);
std::string_view trim_trailing_whitespace(std::string_view text);

// White space at both ends removed, then every "/" at the end: the base address of a server.
std::string trim_trailing_slashes(std::string_view address);

// One path segment with every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
// written as "%XX".
std::string percent_encode_segment(std::string_view segment);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

// A decimal integer with an optional leading "+" or "-" and at least one digit, nothing else, that fits a
// signed 64-bit value.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace recorder_core::api
