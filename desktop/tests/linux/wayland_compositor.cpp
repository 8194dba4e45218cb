#include "wayland_compositor.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "testsupport/wait.hpp"

namespace wayland_compositor {

using namespace std::chrono_literals;

Weston::Weston(const std::filesystem::path& home) {
    const auto runtime = home / "run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    socket_ = runtime / "wayland-test";
    const auto log = home / "weston.log";
    weston_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0",
                                 "--no-config"},
        std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                           {"HOME", home.string()},
                                           {"XDG_RUNTIME_DIR", runtime.string()}},
        log);
    // Generous: it starts beside other tests on a loaded machine.
    if (!testsupport::wait_until([&] { return !weston_->running() || std::filesystem::exists(socket_); }, 60s) ||
        !weston_->running()) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        throw std::runtime_error("weston did not start: " + text.str());
    }
}

}  // namespace wayland_compositor
