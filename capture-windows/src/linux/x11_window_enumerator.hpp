#pragma once

#include <memory>
#include <optional>
#include <string>

#include "winwindows/window_enumerator.hpp"

struct xcb_connection_t;

namespace recorder_capture_windows::linux {

// The top-level windows of the X display, read through EWMH: the window manager's client list
// (_NET_CLIENT_LIST), else the root window's children; titles from _NET_WM_NAME (UTF-8), else WM_NAME; the
// owning process from the X-Resource extension, else _NET_WM_PID; a window is visible while it is mapped or
// iconified (minimised). Without a display (none set, none reachable, a Wayland session without XWayland)
// there are no windows, which is not a failure. All requests of one pass are sent before the first answer is
// read, so a pass costs about one round trip to the server.
class X11WindowEnumerator final : public winwindows::WindowEnumerator {
public:
    // `display` as in DISPLAY; none takes the environment's.
    explicit X11WindowEnumerator(std::optional<std::string> display = std::nullopt);
    ~X11WindowEnumerator() override;
    X11WindowEnumerator(const X11WindowEnumerator&) = delete;
    X11WindowEnumerator& operator=(const X11WindowEnumerator&) = delete;

    winwindows::WindowEnumeration enumerate() override;

private:
    struct Connection;
    // The open connection, opened on first use and again after it broke; none without a display.
    Connection* connection();

    std::optional<std::string> display_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace recorder_capture_windows::linux
