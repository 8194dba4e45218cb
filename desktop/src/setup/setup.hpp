#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "autostart/autostart.hpp"
#include "clock/clock.hpp"
#include "entry/launch.hpp"
#include "links/link_opener.hpp"
#include "notify/notifier.hpp"
#include "setup/capture_layer.hpp"
#include "shell/app.hpp"
#include "token/token_protector.hpp"
#include "tray/tray_host.hpp"
#include "update/program_host.hpp"

namespace norvexia_recorder_lib::setup {

// The platform's facilities the application core runs on, and the deployment's settings.
struct Services {
    std::shared_ptr<notify::Notifier> notifier;
    std::shared_ptr<autostart::Autostart> autostart;
    std::shared_ptr<links::LinkOpener> opener;
    std::shared_ptr<tray::TrayHost> tray_host;
    std::shared_ptr<const token::TokenProtector> protector;
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
    // The server address used until the user pairs with another one.
    std::string default_server_url;
    // The sound system, version and windows the capture layer runs on.
    std::shared_ptr<const recorder_capture_windows::CapturePlatform> capture_platform;
    // The running program as an installed update replaces and restarts it; none: updates cannot install.
    std::shared_ptr<update::ProgramHost> program_host;
    // Makes the data folder with its missing parents; the platform may also make it private to the user.
    // The failure is the system's reason.
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> make_data_folder =
        [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    };
};

// Turns the empty process into the running application, once, on the main thread: the queue database,
// the capture layer, crash recovery, the API client, the recorder, the uploader, the application state,
// the tray and the worker threads. An error ends the program.
std::expected<void, std::string> setup(shell::App& app, const entry::LaunchOptions& launch, Services services);

}  // namespace norvexia_recorder_lib::setup
