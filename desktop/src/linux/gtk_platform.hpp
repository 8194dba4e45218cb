#pragma once

#include "entry/platform.hpp"

namespace norvexia_recorder_lib::linux {

// The entry's services on a Linux desktop: XDG folders, the Unix-socket single-instance guard and the
// GTK/WebKitGTK shell.
class GtkPlatform final : public entry::Platform {
public:
    std::string_view shell_name() const override { return "GTK"; }
    std::expected<shell::Folders, std::string> folders(std::string_view identifier) override;
    std::expected<instance::InstanceClaim, std::string> claim_instance(const shell::Folders& folders,
                                                                       const instance::Handover& launch) override;
    std::expected<std::unique_ptr<shell::ShellHost>, std::string> build_shell(config::AppContext context,
                                                                              shell::Callbacks callbacks,
                                                                              shell::Folders folders) override;
};

}  // namespace norvexia_recorder_lib::linux
