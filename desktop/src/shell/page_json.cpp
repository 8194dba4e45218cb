#include "shell/page_json.hpp"

namespace norvexia_recorder_lib::shell {

std::optional<nlohmann::json> parse_page_json(std::string_view text) {
    bool too_deep = false;
    // The parser walks the text without recursion; past the limit every value is dropped and the whole
    // text refused.
    auto value = nlohmann::json::parse(
        text,
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxPageJsonDepth) too_deep = true;
            return !too_deep;
        },
        /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace norvexia_recorder_lib::shell
