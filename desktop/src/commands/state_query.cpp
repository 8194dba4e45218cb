#include "commands/state_query.hpp"

#include <mutex>

#include "api/build_info.hpp"
#include "commands/json_null.hpp"

namespace norvexia_recorder_lib::commands {

nlohmann::ordered_json state_snapshot(state::AppState& state) {
    const state::UiStatus status = state.status_snapshot();

    recorder_core::recorder::RecorderSnapshot recorder{status.state_text, std::nullopt, status.elapsed_ms};
    recorder_core::capture::Levels levels;
    if (std::unique_lock lock(state.recorder_mutex, std::try_to_lock); lock.owns_lock()) {
        recorder = state.recorder->snapshot();
        levels = state.recorder->levels();
    }

    std::optional<pairing::Account> account;
    {
        std::lock_guard lock(state.pairing->account_mutex);
        account = state.pairing->account;
    }
    auto onboarding = state.db->get_setting("onboarding_done");

    nlohmann::ordered_json reply;
    reply["state"] = recorder.state;
    reply["rec_id"] = or_null(recorder.rec_id);
    reply["elapsed_ms"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, recorder.elapsed_ms));
    reply["levels"] = {{"mic_db", levels.mic_db}, {"system_db", levels.system_db}};
    reply["paired"] = state.is_paired();
    if (account) {
        reply["account"] = {{"email", account->email}, {"name", or_null(account->name)}};
    } else {
        reply["account"] = nullptr;
    }
    reply["server_url"] = state.current_server_url();
    reply["auto_mode"] = state::auto_mode_text(state.current_auto_mode());
    reply["autostart"] = state.autostart.load();
    reply["onboarding_done"] = onboarding && onboarding->has_value();
    reply["uploading"] = status.uploading;
    reply["problem"] = status.problem;
    reply["warning"] = or_null(state.current_warning());
    reply["app_version"] = recorder_core::api::APP_VERSION;
    reply["dev_build"] = false;
    return reply;
}

Reply get_state(const Call& call) {
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return reply_text(state_snapshot(**state));
}

}  // namespace norvexia_recorder_lib::commands
