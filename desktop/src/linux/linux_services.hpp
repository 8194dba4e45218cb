#pragma once

#include <expected>
#include <string>

#include "setup/setup.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::linux {

// The application core's services on a Linux desktop: libnotify, the XDG autostart entry, xdg-open, an
// AppIndicator tray icon, the device token sealed under a per-user key and the private data folder. A
// facility that cannot be had (no configuration folder, a token key that cannot be opened) stands in as
// one whose every use fails with the reason. Main thread.
std::expected<setup::Services, std::string> linux_services(shell::App& app);

}  // namespace norvexia_recorder_lib::linux
