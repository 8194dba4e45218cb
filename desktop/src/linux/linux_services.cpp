#include "linux/linux_services.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "linux/appindicator_tray.hpp"
#include "linux/libnotify_notifier.hpp"
#include "linux/linux_capture_platform.hpp"
#include "linux/process_program_host.hpp"
#include "linux/xdg_autostart.hpp"
#include "linux/web_engine_environment.hpp"
#include "linux/xdg_folders.hpp"
#include "linux/xdg_link_opener.hpp"
#include "logging/log.hpp"
#include "token/sodium_token_protector.hpp"

#ifndef NORVEXIA_DEFAULT_SERVER_URL
#define NORVEXIA_DEFAULT_SERVER_URL "https://norvexia-recorder.invalid"
#endif

namespace norvexia_recorder_lib::linux {

namespace {

// Start at login where the desktop's configuration folder or the program's own path cannot be had: every
// switch fails with the reason and the check mark stays off.
class UnavailableAutostart final : public autostart::Autostart {
public:
    explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
    std::expected<void, std::string> enable() override { return std::unexpected(reason_); }
    std::expected<void, std::string> disable() override { return std::unexpected(reason_); }
    std::expected<bool, std::string> is_enabled() const override { return std::unexpected(reason_); }

private:
    std::string reason_;
};

std::shared_ptr<const token::TokenProtector> token_protector() {
    auto key_folder = token::app_config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!key_folder) {
        return std::make_shared<token::UnavailableTokenProtector>("složku pro klíč device tokenu nelze určit");
    }
    auto protector = token::SodiumTokenProtector::open(*key_folder);
    if (!protector) {
        return std::make_shared<token::UnavailableTokenProtector>(
            fmt::format("klíč device tokenu nelze otevřít: {}", protector.error()));
    }
    return *protector;
}

}  // namespace

std::expected<setup::Services, std::string> linux_services(shell::App& app) {
    const auto& config = app.context().config;
    setup::Services services;
    services.default_server_url = NORVEXIA_DEFAULT_SERVER_URL;
    services.notifier = std::make_shared<LibnotifyNotifier>(config.product_name);
    services.opener = std::make_shared<XdgLinkOpener>(added_web_engine_environment());
    services.tray_host = std::make_shared<AppIndicatorTray>(app.folders().runtime);
    services.capture_platform = recorder_capture_windows::linux::linux_capture_platform();
    services.make_data_folder = ensure_private_folder;

    auto config_home = XdgAutostart::user_config_home();
    auto program = XdgAutostart::current_program();
    if (config_home && program) {
        services.autostart =
            std::make_shared<XdgAutostart>(*config_home, config.identifier + ".desktop", config.product_name, *program);
    } else {
        services.autostart = std::make_shared<UnavailableAutostart>(config_home ? program.error() : config_home.error());
    }
    // Without the key the computer runs unpaired and records locally; the set-up warns.
    services.protector = token_protector();
    if (auto host = ProcessProgramHost::current()) {
        services.program_host = *host;
    } else {
        recorder_core::logging::logger("norvexia_recorder_lib::update")
            ->warn("aktualizace nepůjde nainstalovat, program nelze najít: {}", host.error());
    }
    return services;
}

}  // namespace norvexia_recorder_lib::linux
