#include "state/app_state.hpp"

#include "pairing/pairing_state.hpp"

namespace norvexia_recorder_lib::state {

UiStatus AppState::status_snapshot() const {
    std::lock_guard lock(ui_status_mutex);
    return ui_status;
}

std::optional<std::string> AppState::current_warning() const {
    return state::current_warning(status_snapshot(), capture_warning);
}

std::string AppState::current_server_url() const { return pairing::current_server_url(*pairing); }

AutoMode AppState::current_auto_mode() const {
    std::lock_guard lock(auto_mode_mutex);
    return auto_mode;
}

}  // namespace norvexia_recorder_lib::state
