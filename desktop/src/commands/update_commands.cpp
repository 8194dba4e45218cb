#include "commands/update_commands.hpp"

#include "commands/arguments.hpp"
#include "update/check_update.hpp"
#include "update/install_update.hpp"
#include "update/update_info.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<Work, std::string> check_for_update(const Call& call) {
    auto force = required_bool(call, "force");
    if (!force) return std::unexpected(force.error());
    return [app = &call.app, force = *force ? version::Force::Yes : version::Force::No]() -> Reply {
        const auto outcome = update::check_update(*app, force);
        nlohmann::ordered_json reply;
        reply["update"] = update::update_info_json(outcome.update);
        reply["current"] = outcome.current;
        reply["problem"] = outcome.problem ? nlohmann::ordered_json(*outcome.problem) : nlohmann::ordered_json();
        return reply_text(reply);
    };
}

std::expected<Work, std::string> install_update(const Call& call) {
    return [app = &call.app]() -> Reply {
        if (auto installed = update::install_update(*app); !installed) return std::unexpected(installed.error());
        return kNullReply;
    };
}

}  // namespace norvexia_recorder_lib::commands
