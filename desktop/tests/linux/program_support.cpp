#include "program_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>

#include <cstdlib>
#include <deque>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Read by LeakSanitizer in sanitizer builds: GTK, fontconfig, the web engine and the indicator libraries keep
// caches for the life of the process. The one list for every test file of this program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
           "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libcairo\n"
           "leak:libharfbuzz\nleak:libepoxy\nleak:libEGL\nleak:libGL\nleak:libX11\nleak:libayatana\n"
           "leak:libdbusmenu\nleak:libnotify\nleak:libgdk_pixbuf\n";
}

namespace program_support {

namespace fs = std::filesystem;

namespace {
Xvfb* shared_xvfb = nullptr;
UserDirs* shared_dirs = nullptr;
void stop_shared_xvfb() {
    delete shared_xvfb;
    delete shared_dirs;
}
}  // namespace

const std::string& shared_display() {
    // Lives until the process ends, like GTK's connection to it; stopped only after main has returned.
    if (!shared_xvfb) {
        shared_dirs = new UserDirs();
        shared_xvfb = new Xvfb();
        shared_dirs->apply_here(shared_xvfb->display());
        std::atexit(stop_shared_xvfb);
    }
    return shared_xvfb->display();
}

UserDirs::UserDirs() {
    for (const char* sub : {"home", "data", "state", "cache", "config"}) fs::create_directories(dir_ / sub);
    fs::create_directories(runtime());
    chmod(runtime().c_str(), 0700);
}

void UserDirs::record_opened_links(const fs::path& record) const {
    const fs::path script = dir_ / "bin" / "link-recorder";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(data() / "applications");
    std::ofstream(data() / "applications" / "link-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Link recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\n";
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=link-recorder.desktop\n"
           "x-scheme-handler/http=link-recorder.desktop\ninode/directory=link-recorder.desktop\n";
}

std::map<std::string, std::string> UserDirs::environment(const std::string& display) const {
    std::map<std::string, std::string> env{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", data().string()},
        {"XDG_STATE_HOME", state().string()},
        {"XDG_CACHE_HOME", (dir_ / "cache").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_RUNTIME_DIR", runtime().string()},
        {"DISPLAY", display},
        {"NO_AT_BRIDGE", "1"},
        // The leak check at exit takes seconds with a web engine loaded; the program tests are about
        // behaviour, and the leak check of our own code runs in the other tests.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    // A ThreadSanitizer build's program reports where its test program does, with the same suppressions.
    if (const char* tsan = std::getenv("TSAN_OPTIONS")) env.emplace("TSAN_OPTIONS", tsan);
    return env;
}

void UserDirs::apply_here(const std::string& display) const {
    for (const auto& [key, value] : environment(display)) {
        if (key != "PATH" && key != "ASAN_OPTIONS" && key != "TSAN_OPTIONS") setenv(key.c_str(), value.c_str(), 1);
    }
    // The program chooses X11 itself; a shell built in this process does not, and this process may have
    // inherited a Wayland session.
    setenv("GDK_BACKEND", "x11", 1);
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const fs::path& output_folder, const std::string& name)
    : out_(output_folder / (name + ".out")), err_(output_folder / (name + ".err")) {
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    // Everything the child needs is made here: a child of a process with other threads (a loopback server,
    // a sound client) must not allocate, or it may wait forever for a lock that one of them held.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::alive() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return false;
    }
    return true;
}

void Child::signal(int sig) {
    if (!status_) kill(pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    wait_until([this] { return !alive(); }, timeout);
    return status_;
}

std::optional<int> Child::terminate(std::chrono::milliseconds timeout) {
    signal(SIGTERM);
    return wait(timeout);
}

std::string Child::out() const { return read_file(out_); }
std::string Child::err() const { return read_file(err_); }

namespace {
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

std::vector<XWindow> top_level_windows(const std::string& display) {
    std::vector<XWindow> windows;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return windows;
    // A window may go away between the listing and the look at it; Xlib's default handler would end the
    // test program for that. Such a window simply shows up without a name or as not viewable.
    auto* previous_handler = XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
        Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindow w;
            w.id = children[i];
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                w.name.assign(reinterpret_cast<char*>(data), items);
                XFree(data);
            }
            XWindowAttributes attrs;
            if (XGetWindowAttributes(dpy, children[i], &attrs)) {
                w.viewable = attrs.map_state == IsViewable;
                w.x = attrs.x;
                w.y = attrs.y;
                w.width = attrs.width;
                w.height = attrs.height;
            }
            XSizeHints hints{};
            long supplied = 0;
            if (XGetWMNormalHints(dpy, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
                w.min_width = hints.min_width;
                w.min_height = hints.min_height;
            }
            windows.push_back(w);
        }
        if (children) XFree(children);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    XSetErrorHandler(previous_handler);
    return windows;
}

std::optional<XWindow> find_window(const std::string& display, const std::string& name) {
    for (const auto& w : top_level_windows(display)) {
        if (w.name == name) return w;
    }
    return std::nullopt;
}

void request_close(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

norvexia_recorder_lib::config::PageTable test_pages(const std::vector<std::string>& names) {
    // The table points into these bytes for as long as the test program runs.
    static std::deque<std::vector<unsigned char>> storage;
    norvexia_recorder_lib::config::PageTable table;
    for (const auto& name : names) {
        auto source = read_file(std::filesystem::path(NORVEXIA_TEST_PAGES) / name);
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(source.size()) + 64);
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, source.size(),
                                   reinterpret_cast<const uint8_t*>(source.data()), &size, out.data())) {
            throw std::runtime_error("test page " + name + " cannot be compressed");
        }
        out.resize(size);
        storage.push_back(std::move(out));
        table.push_back({"/" + name, storage.back(), source.size()});
    }
    return table;
}

}  // namespace program_support
