#pragma once

#include <memory>

#include "autostart/autostart.hpp"
#include "shell/app.hpp"
#include "tray/tray_actions.hpp"

namespace norvexia_recorder_lib::setup {

// The application core as the tray menu reaches it.
class AppTrayActions final : public tray::TrayActions {
public:
    AppTrayActions(shell::App& app, std::shared_ptr<autostart::Autostart> autostart)
        : app_(app), autostart_(std::move(autostart)) {}

    tray::TrayInputs tray_inputs() override;
    std::expected<void, std::string> start_recording() override;
    std::expected<void, std::string> stop_recording() override;
    std::expected<void, std::string> pause_recording() override;
    std::expected<void, std::string> resume_recording() override;
    std::expected<void, std::string> apply_autostart(bool enable) override;
    bool begin_shutdown() override;
    void exit_now(int code) override;
    void show_main_window() override;
    std::string current_server_url() override;

private:
    shell::App& app_;
    std::shared_ptr<autostart::Autostart> autostart_;
};

}  // namespace norvexia_recorder_lib::setup
