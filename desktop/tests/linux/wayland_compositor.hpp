#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/pulse_daemon.hpp"

// A headless Wayland compositor (weston) of one test: a Wayland session for the program to find beside the
// test's X server.
namespace wayland_compositor {

class Weston {
public:
    // Starts it with its socket in a runtime folder of its own under `home`; throws when it does not come up.
    explicit Weston(const std::filesystem::path& home);
    // What WAYLAND_DISPLAY names: the socket's full path.
    std::string socket() const { return socket_.string(); }

private:
    std::filesystem::path socket_;
    std::unique_ptr<testsupport::ChildProcess> weston_;
};

}  // namespace wayland_compositor
