#include "linux/gtk_platform.hpp"

#include "linux/gdk_backend.hpp"
#include "linux/gtk_shell.hpp"
#include "linux/unix_socket_instance.hpp"
#include "linux/xdg_folders.hpp"

namespace norvexia_recorder_lib::linux {

std::expected<shell::Folders, std::string> GtkPlatform::folders(std::string_view identifier) {
    return xdg_folders(identifier);
}

std::expected<instance::InstanceClaim, std::string> GtkPlatform::claim_instance(const shell::Folders& folders,
                                                                                const instance::Handover& launch) {
    return UnixSocketInstance::claim(folders.runtime, launch);
}

std::expected<std::unique_ptr<shell::ShellHost>, std::string> GtkPlatform::build_shell(config::AppContext context,
                                                                                       shell::Callbacks callbacks,
                                                                                       shell::Folders folders) {
    prefer_x11_backend();
    auto shell = GtkShell::build(std::move(context), std::move(callbacks), std::move(folders));
    if (!shell) return std::unexpected(shell.error());
    log_display_limits();
    return std::unique_ptr<shell::ShellHost>(std::move(*shell));
}

}  // namespace norvexia_recorder_lib::linux
