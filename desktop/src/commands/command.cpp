#include "commands/command.hpp"

#include <fmt/format.h>

#include "shell/json_text.hpp"
#include "shell/shell_texts.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::commands {

std::expected<std::shared_ptr<state::AppState>, std::string> required_state(const Call& call) {
    auto state = try_app_state(call.app);
    if (!state) return std::unexpected(fmt::format(fmt::runtime(shell::texts::kStateMissing), call.command, "state"));
    return state;
}

std::string reply_text(const nlohmann::ordered_json& value) { return shell::json_text(value); }

std::expected<std::unique_ptr<recorder_audio::capture::CaptureBackend>, std::string> platform_capture_backend(
    state::AppState& state) {
    // The same sound system the set-up's capture runs on, with a backend of its own.
    if (state.capture_platform) return recorder_capture_windows::new_capture_backend(*state.capture_platform);
    return std::unexpected(state.capture_warning.value_or("Nahrávání není k dispozici."));
}

std::string unfinished(std::string_view description) {
    return fmt::format("Operace se nedokončila: {}", description);
}

}  // namespace norvexia_recorder_lib::commands
