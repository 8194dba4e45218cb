#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/pulse_daemon.hpp"

// A real window manager on a test's X server and what it says about the windows it manages.
namespace x_window_manager {

// Openbox on `display` with its own HOME in `home`; waits until it has taken the screen.
std::unique_ptr<testsupport::ChildProcess> start_openbox(const std::string& display, const std::filesystem::path& home);

struct ManagedWindow {
    unsigned long id = 0;
    std::string title;
    // The window's own area (without a frame) in root coordinates.
    int x = 0, y = 0, width = 0, height = 0;
    // The names of the _NET_WM_STATE atoms the window manager set on it.
    std::vector<std::string> states;
    // _NET_WM_USER_TIME: 0 asks the window manager not to give the window the focus when it is mapped.
    std::optional<unsigned long> user_time;

    bool has_state(const std::string& name) const;
};

// The windows the window manager lists as its clients (_NET_CLIENT_LIST), in its order.
std::vector<ManagedWindow> managed_windows(const std::string& display);
std::optional<ManagedWindow> managed_window(const std::string& display, const std::string& title);
// The window the window manager names as active (_NET_ACTIVE_WINDOW), 0 when none.
unsigned long active_window(const std::string& display);

}  // namespace x_window_manager
