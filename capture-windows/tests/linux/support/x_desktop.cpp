#include "support/x_desktop.hpp"

#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testsupport/pulse_daemon.hpp"
#include "testsupport/wait.hpp"

namespace x_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the X server and the client start beside other tests on a loaded machine.
constexpr auto START_PATIENCE = 60s;

bool root_has_client_list(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        const char* name = "_NET_CLIENT_LIST";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            found = reply && reply->type == XCB_ATOM_WINDOW;
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return found;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> desktop_environment(const std::string& display, const fs::path& home) {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home.string()}, {"DISPLAY", display}};
}

}  // namespace

std::map<std::string, std::string> XDesktop::environment() const { return desktop_environment(display(), dir_.path()); }

std::unique_ptr<testsupport::ChildProcess> start_client(const std::string& display, const fs::path& folder,
                                                        const std::string& name, const std::vector<std::string>& args) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    fs::copy_file(X11_TEST_WINDOW, program, fs::copy_options::overwrite_existing);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path log = folder / "client.log";
    auto child = std::make_unique<testsupport::ChildProcess>(argv, desktop_environment(display, folder), log);
    if (!testsupport::wait_until([&] { return read_text(log) == "ready\n" || !child->running(); }, START_PATIENCE) ||
        !child->running()) {
        throw std::runtime_error("the test window client did not start: " + read_text(log));
    }
    return child;
}

std::unique_ptr<testsupport::ChildProcess> XDesktop::client(const std::string& name,
                                                            const std::vector<std::string>& args) {
    return start_client(display(), dir_ / ("client-" + std::to_string(++started_)), name, args);
}

std::unique_ptr<testsupport::ChildProcess> XDesktop::window_manager() {
    const fs::path log = dir_ / "wm.log";
    auto child = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"matchbox-window-manager", "-use_titlebar", "no"}, environment(), log);
    if (!testsupport::wait_until([&] { return root_has_client_list(display()) || !child->running(); }, START_PATIENCE) ||
        !child->running()) {
        throw std::runtime_error("the window manager did not start: " + read_text(log));
    }
    return child;
}

}  // namespace x_desktop
