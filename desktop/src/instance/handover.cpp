#include "instance/handover.hpp"

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::instance {

std::string encode_handover(const Handover& handover) {
    nlohmann::json message{{"args", handover.args}, {"cwd", handover.cwd}};
    if (!handover.tokens.startup_id.empty()) message["startup_id"] = handover.tokens.startup_id;
    if (!handover.tokens.activation_token.empty()) message["activation_token"] = handover.tokens.activation_token;
    // Arguments are bytes, not necessarily UTF-8; a broken sequence must not stop the handover.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
    if (text.size() > kMaxHandoverBytes) return std::nullopt;
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
        return std::nullopt;
    }
    Handover handover;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    // The tokens are optional: a launch without them still brings the window forward.
    for (auto [key, field] : {std::pair{"startup_id", &handover.tokens.startup_id},
                              std::pair{"activation_token", &handover.tokens.activation_token}}) {
        auto token = message.find(key);
        if (token == message.end()) continue;
        if (!token->is_string()) return std::nullopt;
        *field = token->get<std::string>();
    }
    return handover;
}

}  // namespace norvexia_recorder_lib::instance
