#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "instance/instance_guard.hpp"
#include "shell/app.hpp"
#include "shell/folders.hpp"
#include "shell/shell_host.hpp"

namespace norvexia_recorder_lib::entry {

// The operating-system services the entry needs before the program logic runs.
class Platform {
public:
    virtual ~Platform() = default;

    // The name of the desktop shell, for its failure messages.
    virtual std::string_view shell_name() const = 0;
    // The per-user folders for `identifier`, created private to the user.
    virtual std::expected<shell::Folders, std::string> folders(std::string_view identifier) = 0;
    // Becomes the user's one running instance, or hands `launch` to the instance that already runs.
    virtual std::expected<instance::InstanceClaim, std::string> claim_instance(const shell::Folders& folders,
                                                                               const instance::Handover& launch) = 0;
    // Builds the shell application; nothing is shown before `run`.
    virtual std::expected<std::unique_ptr<shell::ShellHost>, std::string> build_shell(config::AppContext context,
                                                                                      shell::Callbacks callbacks,
                                                                                      shell::Folders folders) = 0;
};

}  // namespace norvexia_recorder_lib::entry
