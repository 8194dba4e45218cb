#include "state/app_state.hpp"

#include "logging/log.hpp"

namespace norvexia_recorder_lib::state {

UiStatus AppState::status_snapshot() const {
    std::lock_guard lock(ui_status_mutex);
    return ui_status;
}

std::optional<std::string> AppState::current_warning() const {
    return state::current_warning(status_snapshot(), capture_warning);
}

std::string AppState::current_server_url() const {
    std::lock_guard lock(server_url_mutex);
    return server_url;
}

AutoMode AppState::current_auto_mode() const {
    std::lock_guard lock(auto_mode_mutex);
    return auto_mode;
}

bool AppState::forget_device_token() {
    std::lock_guard pairing(pairing_state_lock);
    const bool was_paired = paired.exchange(false);
    if (auto deleted = db->delete_setting("device_token"); !deleted) {
        recorder_core::logging::logger("norvexia_recorder_lib::state")
            ->warn("token se nepodařilo smazat: {}", deleted.error().display());
    }
    api_target->set_token(std::nullopt);
    {
        std::lock_guard lock(account_mutex);
        account.reset();
    }
    return was_paired;
}

}  // namespace norvexia_recorder_lib::state
