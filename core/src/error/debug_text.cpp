#include "error/debug_text.hpp"

namespace recorder_core::detail {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string debug_tuple(std::string_view name, std::string_view payload, bool alternate) {
    std::string out(name);
    if (!alternate) {
        out += '(';
        out += payload;
        out += ')';
        return out;
    }
    out += "(\n";
    std::string indented = "    ";
    for (char c : payload) {
        indented += c;
        if (c == '\n') indented += "    ";
    }
    out += indented;
    out += ",\n)";
    return out;
}

}  // namespace recorder_core::detail
