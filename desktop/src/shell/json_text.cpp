#include "shell/json_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace norvexia_recorder_lib::shell {

namespace {

void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    std::to_chars_result written;
    const auto single = static_cast<float>(value);
    if (static_cast<double>(single) == value) {
        written = std::to_chars(buffer, buffer + sizeof buffer, single);
    } else {
        written = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    out += text;
    // A whole value keeps the mark of a fraction, so that it reads as the number it is ("-120.0").
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class Json> void append(std::string& out, const Json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
            out += ':';
            append(out, it.value());
        }
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
        return;
    }
    case nlohmann::json::value_t::number_float:
        append_number(out, value.template get<double>());
        return;
    default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    out.reserve(128);
    append(out, value);
    return out;
}

std::string json_text(const nlohmann::json& value) {
    std::string out;
    out.reserve(128);
    append(out, value);
    return out;
}

}  // namespace norvexia_recorder_lib::shell
