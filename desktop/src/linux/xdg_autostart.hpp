#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "autostart/autostart.hpp"

namespace norvexia_recorder_lib::linux {

// Start at login through an XDG autostart entry: a desktop entry in the user's "autostart" configuration
// folder that the session starts at login, running the program with "--minimized".
class XdgAutostart final : public autostart::Autostart {
public:
    // The entry is `config_home`/autostart/`file_name` and starts `program`.
    XdgAutostart(std::filesystem::path config_home, std::string file_name, std::string app_name,
                 std::filesystem::path program);

    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::expected<std::filesystem::path, std::string> user_config_home();
    // The running program's own file.
    static std::expected<std::filesystem::path, std::string> current_program();

    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;
    // On when the entry exists and the desktop is not told to skip it.
    std::expected<bool, std::string> is_enabled() const override;

    const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::string app_name_;
    std::filesystem::path program_;
};

// The entry's text. The program's path is quoted in Exec, so a path with blanks, quotes, dollars or
// percent signs still names one program and nothing in it is expanded.
std::string autostart_entry_text(const std::string& app_name, const std::filesystem::path& program);

}  // namespace norvexia_recorder_lib::linux
