#pragma once

#include <expected>
#include <string>

#include "shell/shell_error.hpp"

namespace norvexia_recorder_lib::shell {

// What a launcher hands the program it starts so that the window shown for that launch may take the focus
// from it: the X11 startup notification id (DESKTOP_STARTUP_ID) and the Wayland activation token
// (XDG_ACTIVATION_TOKEN). Empty when the launch came with none.
struct LaunchTokens {
    std::string startup_id{};
    std::string activation_token{};

    bool empty() const { return startup_id.empty() && activation_token.empty(); }
    bool operator==(const LaunchTokens&) const = default;
};

// A monitor's full rectangle (panels included) in physical pixels, and its scale factor.
struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;

    bool operator==(const Monitor&) const = default;
};

// One native window with its web view. Used on the main thread only.
class Window {
public:
    virtual ~Window() = default;

    // The label the configuration gave the window ("main").
    virtual const std::string& label() const = 0;
    // Maps the window.
    virtual std::expected<void, ShellError> show() = 0;
    // Unmaps the window; its page stays loaded and keeps receiving events.
    virtual std::expected<void, ShellError> hide() = 0;
    // Restores a minimized window.
    virtual std::expected<void, ShellError> unminimize() = 0;
    // Gives the window the keyboard focus.
    virtual std::expected<void, ShellError> set_focus() = 0;
    // Gives the window the keyboard focus on behalf of a launch, with the launcher's tokens, so that a window
    // manager that prevents focus stealing still raises it.
    virtual std::expected<void, ShellError> set_focus_for_launch(const LaunchTokens& /*tokens*/) { return set_focus(); }
    // Whether the window is shown.
    virtual bool is_visible() const = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused };

// What happened to a window; a close request can be prevented by the window-event callback.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

    WindowEventKind kind() const { return kind_; }
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

}  // namespace norvexia_recorder_lib::shell
