#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::shell {

// Deeper nesting than any call of the pages needs; it bounds the recursion of copying and writing a value
// that a page sent.
inline constexpr int kMaxPageJsonDepth = 64;

// JSON text sent by a page; none when it is not JSON or nests deeper than kMaxPageJsonDepth.
std::optional<nlohmann::json> parse_page_json(std::string_view text);

}  // namespace norvexia_recorder_lib::shell
