#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/xvfb.hpp"

namespace x_desktop {

// Starts the test window client on `display` as `name` (a copy of it in `folder`, so that the process's image
// has that name) with the given arguments, and waits until its windows exist.
std::unique_ptr<testsupport::ChildProcess> start_client(const std::string& display, const std::filesystem::path& folder,
                                                        const std::string& name, const std::vector<std::string>& args);

// A private X server and a folder for the programs the test runs on it.
class XDesktop {
public:
    // `server_args` go to the X server (such as "-extension", "X-Resource" to switch one off).
    explicit XDesktop(const std::vector<std::string>& server_args = {}) : xvfb_(server_args) {}

    // Starts the test window client as `name` (a copy of it, so that the process's image has that name) with
    // the given arguments, and waits until its windows exist.
    std::unique_ptr<testsupport::ChildProcess> client(const std::string& name, const std::vector<std::string>& args);
    // Starts a window manager that keeps _NET_CLIENT_LIST, and waits until it does.
    std::unique_ptr<testsupport::ChildProcess> window_manager();

    const std::string& display() const { return xvfb_.display(); }
    const testsupport::TempDir& folder() const { return dir_; }
    std::map<std::string, std::string> environment() const;

private:
    testsupport::Xvfb xvfb_;
    testsupport::TempDir dir_;
    int started_ = 0;
};

}  // namespace x_desktop
