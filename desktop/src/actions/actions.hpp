#pragma once

#include <expected>
#include <optional>
#include <string>

#include "queue/recording.hpp"
#include "state/app_state.hpp"

namespace norvexia_recorder_lib::actions {

// The recording actions of the tray, the window, meeting detection and the silence stop. Each takes the
// recorder mutex for the recorder's operation, keeps the recording flags in step and gives failures as the
// user's Czech text.
std::expected<std::string, std::string> start(state::AppState& app, std::optional<std::string> title_hint);
std::expected<void, std::string> pause(state::AppState& app);
std::expected<void, std::string> resume(state::AppState& app);
std::expected<recorder_core::queue::Recording, std::string> stop(state::AppState& app);

}  // namespace norvexia_recorder_lib::actions
