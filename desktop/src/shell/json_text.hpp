#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::shell {

// A JSON value as the compact text that reaches a page, for command replies and window events alike:
// object keys in the value's own order, strings in UTF-8 (bytes that are not UTF-8 become U+FFFD), and
// numbers as JavaScript reads them back. A number that is exactly a 32-bit float (every level of this
// program is one) is written as the shortest text that reads back as that float, whole values keeping
// one decimal place ("-120.0", "-18.3"); other numbers with a fraction as the shortest text of the
// 64-bit value; a number that is not finite as null.
std::string json_text(const nlohmann::ordered_json& value);
std::string json_text(const nlohmann::json& value);

}  // namespace norvexia_recorder_lib::shell
