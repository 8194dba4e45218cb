#include "commands/ask_commands.hpp"

#include "actions/actions.hpp"
#include "detection/ask_window.hpp"

namespace norvexia_recorder_lib::commands {

Reply ask_title(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    auto& s = **state;
    std::optional<std::string> text;
    {
        std::lock_guard lock(s.pending_ask_mutex);
        text = s.pending_ask_title;
    }
    return reply_text(text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json());
}

std::expected<Work, std::string> ask_accept(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [app = &call.app, state = *state]() -> Reply {
        std::optional<std::string> title;
        {
            std::lock_guard lock(state->pending_ask_mutex);
            title = state->pending_ask_title;
        }
        const bool titled = title.has_value();
        auto started = actions::start(*state, std::move(title));
        if (!started) return std::unexpected(started.error());
        state->auto_started.store(true);
        state->silence_armed.store(!titled);
        detection::close_ask_window(*app);
        return reply_text(*started);
    };
}

Reply ask_dismiss(const Call& call) {
    detection::close_ask_window(call.app);
    return kNullReply;
}

}  // namespace norvexia_recorder_lib::commands
