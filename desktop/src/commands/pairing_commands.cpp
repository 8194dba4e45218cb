#include "commands/pairing_commands.hpp"

#include "commands/arguments.hpp"
#include "errors/user_message.hpp"
#include "logging/log.hpp"
#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<Work, std::string> pair_start(const Call& call) {
    auto address = required_string(call, "serverUrl");
    if (!address) return std::unexpected(address.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state, address = std::move(*address)]() -> Reply {
        auto started = pairing::start_pairing(state->pairing, address);
        if (!started) return std::unexpected(started.error());
        nlohmann::ordered_json reply;
        reply["code"] = started->code;
        reply["verify_url"] = started->verify_url;
        reply["expires_in"] = started->expires_in;
        return reply_text(reply);
    };
}

Reply pair_cancel(const Call& call) {
    if (auto state = try_app_state(call.app)) pairing::cancel_pairing(*state->pairing);
    return kNullReply;
}

std::expected<Work, std::string> unpair(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [app = &call.app, state = *state]() -> Reply {
        pairing::cancel_pairing(*state->pairing);
        // A pairing that could not be removed stays as it was: the tray keeps showing it, and the page the reason.
        if (auto forgotten = pairing::forget_device_token_on_request(*state->pairing); !forgotten) {
            return std::unexpected(errors::user_message(forgotten.error()));
        }
        recorder_core::logging::logger("norvexia_recorder_lib::commands")
            ->info("zařízení odpojeno na žádost uživatele");
        refresh_tray(*app);
        return kNullReply;
    };
}

}  // namespace norvexia_recorder_lib::commands
