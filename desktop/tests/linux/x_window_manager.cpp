#include "x_window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testsupport/wait.hpp"

namespace x_window_manager {

namespace {

using namespace std::chrono_literals;

// One connection for one look; closed with the object.
class Connection {
public:
    explicit Connection(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) throw std::runtime_error("cannot open display " + display);
    }
    ~Connection() { XCloseDisplay(dpy_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }
    Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

    // The 32-bit items of a property, or none when it is not set.
    std::optional<std::vector<unsigned long>> items(Window window, const char* property, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, window, atom(property), 0, 1024, False, type, &actual, &format, &count, &after,
                               &data) != Success ||
            actual == None || format != 32) {
            if (data) XFree(data);
            return std::nullopt;
        }
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        std::vector<unsigned long> out(values, values + count);
        XFree(data);
        return out;
    }

    std::string text(Window window, const char* property) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy_, window, atom(property), 0, 1024, False, AnyPropertyType, &actual, &format, &count,
                               &after, &data) == Success &&
            data && format == 8) {
            out.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data) XFree(data);
        return out;
    }

private:
    Display* dpy_;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wm_running(const std::string& display) {
    Connection c(display);
    auto check = c.items(c.root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && !check->empty() && c.items(c.root(), "_NET_CLIENT_LIST", XA_WINDOW).has_value();
}

}  // namespace

bool ManagedWindow::has_state(const std::string& name) const {
    for (const auto& s : states) {
        if (s == name) return true;
    }
    return false;
}

std::unique_ptr<testsupport::ChildProcess> start_openbox(const std::string& display, const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    const auto log = home / "openbox.log";
    auto wm = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                           {"HOME", home.string()},
                                           {"XDG_CONFIG_HOME", (home / "config").string()},
                                           {"XDG_CACHE_HOME", (home / "cache").string()},
                                           {"DISPLAY", display}},
        log);
    // Generous: the X server and the window manager start beside other tests on a loaded machine.
    if (!testsupport::wait_until([&] { return !wm->running() || wm_running(display); }, 60s) || !wm->running()) {
        throw std::runtime_error("openbox did not start: " + read_text(log));
    }
    return wm;
}

std::vector<ManagedWindow> managed_windows(const std::string& display) {
    Connection c(display);
    // A client may go away between the list and the look at it.
    auto* previous = XSetErrorHandler(ignore_errors);
    std::vector<ManagedWindow> out;
    for (unsigned long id : c.items(c.root(), "_NET_CLIENT_LIST", XA_WINDOW).value_or(std::vector<unsigned long>{})) {
        ManagedWindow w;
        w.id = id;
        w.title = c.text(id, "_NET_WM_NAME");
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(c.get(), id, &attrs)) continue;
        Window child = 0;
        XTranslateCoordinates(c.get(), id, c.root(), 0, 0, &w.x, &w.y, &child);
        w.width = attrs.width;
        w.height = attrs.height;
        for (unsigned long state : c.items(id, "_NET_WM_STATE", XA_ATOM).value_or(std::vector<unsigned long>{})) {
            char* name = XGetAtomName(c.get(), state);
            if (name) {
                w.states.emplace_back(name);
                XFree(name);
            }
        }
        if (auto time = c.items(id, "_NET_WM_USER_TIME", XA_CARDINAL); time && !time->empty()) {
            w.user_time = time->front();
        }
        out.push_back(std::move(w));
    }
    XSync(c.get(), False);
    XSetErrorHandler(previous);
    return out;
}

std::optional<ManagedWindow> managed_window(const std::string& display, const std::string& title) {
    for (auto& w : managed_windows(display)) {
        if (w.title == title) return w;
    }
    return std::nullopt;
}

unsigned long active_window(const std::string& display) {
    Connection c(display);
    auto active = c.items(c.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active && !active->empty() ? active->front() : 0;
}

}  // namespace x_window_manager
