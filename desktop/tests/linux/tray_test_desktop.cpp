#include "tray_test_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace tray_test {

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

void Child::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, std::string* report_fd_to) {
    int fds[2] = {-1, -1};
    if (report_fd_to != nullptr && pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. The helper dies with the test, even when the test
        // crashes before its clean-up.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (report_fd_to != nullptr) dup2(fds[1], 3);
        execvp(args[0], args.data());
        const int err = errno;
        (void)!write(exec_error[1], &err, sizeof err);
        _exit(127);
    }
    close(exec_error[1]);
    if (report_fd_to != nullptr) close(fds[1]);
    if (pid < 0) {
        close(exec_error[0]);
        if (report_fd_to != nullptr) close(fds[0]);
        return std::unexpected(std::string("fork failed"));
    }
    Child child(pid);
    int err = 0;
    const bool exec_failed = read(exec_error[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err);
    close(exec_error[0]);
    if (exec_failed) {
        if (report_fd_to != nullptr) close(fds[0]);
        return std::unexpected(argv[0] + ": " + std::strerror(err));
    }
    if (report_fd_to != nullptr) {
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.empty()) return std::unexpected(argv[0] + " reported nothing");
        *report_fd_to = line;
    }
    return child;
}

TestDesktop& TestDesktop::get() {
    static TestDesktop desktop;
    return desktop;
}

TestDesktop::TestDesktop() {
    char pattern[] = "/tmp/norvexia-tray-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* sub : {"home", "runtime", "config", "cache"}) std::filesystem::create_directories(root_ / sub);
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus here

    std::string display;
    auto xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                      &display);
    if (!xvfb) throw std::runtime_error(xvfb.error());
    xvfb_ = std::move(*xvfb);
    setenv("DISPLAY", (":" + display).c_str(), 1);

    // No service folders: nothing (a notification daemon above all) is started behind a test's back.
    const auto config = root_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << root_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    auto bus = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
                     &bus_address_);
    if (!bus) throw std::runtime_error(bus.error());
    bus_ = std::move(*bus);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

    GError* error = nullptr;
    observer_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (observer_ == nullptr) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
}

TestDesktop::~TestDesktop() {
    if (observer_ != nullptr) {
        g_dbus_connection_close_sync(observer_, nullptr, nullptr);
        g_object_unref(observer_);
    }
    bus_.stop();
    xvfb_.stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

bool TestDesktop::has_owner(const std::string& name) const {
    GVariant* reply = g_dbus_connection_call_sync(observer_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

std::expected<Child, std::string> TestDesktop::start_service(const std::vector<std::string>& argv,
                                                             const std::string& name) {
    auto child = spawn(argv);
    if (!child) return child;
    for (int i = 0; i < 500; ++i) {
        if (has_owner(name)) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected(argv[0] + " did not take " + name);
}

std::expected<Child, std::string> TestDesktop::start_notification_daemon() {
    const auto config = root_ / "dunstrc-plain";
    std::ofstream(config) << "[global]\nmarkup = no\nformat = \"%b\"\n";
    return start_service({"dunst", "-config", config.string()}, "org.freedesktop.Notifications");
}

namespace {
nlohmann::json notification_history() {
    std::string out;
    if (FILE* pipe = popen("dunstctl history", "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    const auto history = nlohmann::json::parse(out, nullptr, false);
    if (history.is_discarded() || !history.contains("data")) return nlohmann::json::array();
    return history["data"][0];
}
}  // namespace

std::vector<std::string> shown_notification_bodies() {
    std::vector<std::string> bodies;
    for (const auto& n : notification_history()) bodies.push_back(n["body"]["data"].get<std::string>());
    return bodies;
}

std::vector<ShownNotification> close_and_list_notifications() {
    if (std::system("dunstctl close-all") != 0) return {};
    std::vector<ShownNotification> shown;
    for (const auto& n : notification_history()) {
        shown.push_back({n["summary"]["data"].get<std::string>(), n["body"]["data"].get<std::string>()});
    }
    return shown;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tray_test

// Read by LeakSanitizer in sanitizer builds: GTK, fontconfig, GLib and the indicator libraries keep caches
// for the life of the process. Weak, so that another test file of this program may give the list instead.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\nleak:libgobject-2.0\n"
           "leak:libgio-2.0\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11\n"
           "leak:libayatana\nleak:libdbusmenu\n";
}
