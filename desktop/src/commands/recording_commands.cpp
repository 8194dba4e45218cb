#include "commands/recording_commands.hpp"

#include "actions/actions.hpp"
#include "commands/recording_row.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<Work, std::string> start_recording(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state]() -> Reply {
        auto started = actions::start(*state, std::nullopt);
        if (!started) return std::unexpected(started.error());
        return reply_text(*started);
    };
}

std::expected<Work, std::string> pause_recording(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state]() -> Reply {
        if (auto paused = actions::pause(*state); !paused) return std::unexpected(paused.error());
        return kNullReply;
    };
}

std::expected<Work, std::string> resume_recording(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state]() -> Reply {
        if (auto resumed = actions::resume(*state); !resumed) return std::unexpected(resumed.error());
        return kNullReply;
    };
}

std::expected<Work, std::string> stop_recording(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state]() -> Reply {
        auto stopped = actions::stop(*state);
        if (!stopped) return std::unexpected(stopped.error());
        return reply_text(serialize_recording(*stopped));
    };
}

}  // namespace norvexia_recorder_lib::commands
