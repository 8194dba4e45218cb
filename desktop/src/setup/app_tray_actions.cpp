#include "setup/app_tray_actions.hpp"

#include "account/account_check.hpp"
#include "actions/actions.hpp"
#include "instance/main_window.hpp"
#include "shutdown/shutdown.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::setup {

namespace {

// The tray is built after the state is registered; a missing state here is a program error.
state::AppState& required_state(shell::App& app) {
    auto state = try_app_state(app);
    if (!state) std::abort();
    return *state;
}

}  // namespace

tray::TrayInputs AppTrayActions::tray_inputs() {
    auto state = try_app_state(app_);
    if (!state) return tray::TrayInputs{};
    return tray::TrayInputs{state->status_snapshot(), state->is_paired(), state->autostart.load()};
}

std::expected<void, std::string> AppTrayActions::start_recording() {
    auto started = actions::start(required_state(app_), std::nullopt);
    if (!started) return std::unexpected(started.error());
    return {};
}

std::expected<void, std::string> AppTrayActions::stop_recording() {
    auto stopped = actions::stop(required_state(app_));
    if (!stopped) return std::unexpected(stopped.error());
    return {};
}

std::expected<void, std::string> AppTrayActions::pause_recording() { return actions::pause(required_state(app_)); }

std::expected<void, std::string> AppTrayActions::resume_recording() { return actions::resume(required_state(app_)); }

std::expected<void, std::string> AppTrayActions::apply_autostart(bool enable) {
    return account::apply_autostart(app_, *autostart_, enable);
}

bool AppTrayActions::begin_shutdown() { return shutdown::begin_shutdown(app_); }

void AppTrayActions::exit_now(int code) { app_.exit(code); }

void AppTrayActions::show_main_window() {
    app_.run_on_main([&app = app_] { instance::show_main_window(app); });
}

std::string AppTrayActions::current_server_url() { return required_state(app_).current_server_url(); }

}  // namespace norvexia_recorder_lib::setup
