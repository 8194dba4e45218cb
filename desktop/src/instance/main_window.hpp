#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace norvexia_recorder_lib::instance {

inline constexpr const char* kMainWindow = "main";

// Shows, unminimizes and focuses the main window; does nothing when there is none. Main thread. `tokens`
// are those of the launch the window is shown for, if any.
void show_main_window(shell::App& app, const shell::LaunchTokens& tokens = {});

// A later launch of the program reached this instance: its window comes forward, whatever the launch asked,
// with the launch's tokens.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const shell::LaunchTokens& tokens = {});

// A close request of the main window hides it instead: the program lives on in the tray.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace norvexia_recorder_lib::instance
