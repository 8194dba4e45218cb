#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace tray_test {

// A program started with an argument vector, stopped by its pid when this goes away.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept;
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
};

// Starts `argv`; when `report_fd_to` is given, the child gets the write end of a pipe as descriptor 3 and
// the first line it writes there is returned through it (a display number, a bus address).
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, std::string* report_fd_to = nullptr);

// A desktop for this test process alone: an Xvfb display and a session bus of its own that starts no
// services by itself, plus fresh HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME. Set up once per process
// before GTK is initialised; torn down at exit.
class TestDesktop {
public:
    static TestDesktop& get();

    const std::filesystem::path& root() const { return root_; }
    const std::string& bus_address() const { return bus_address_; }

    // A second connection to the bus, for looking at the program from outside.
    GDBusConnection* observer() const { return observer_; }

    // Whether the name has an owner on the bus.
    bool has_owner(const std::string& name) const;
    // Starts a program that takes a bus name and waits until it owns it.
    std::expected<Child, std::string> start_service(const std::vector<std::string>& argv, const std::string& name);
    // Starts dunst as the notification daemon, showing plain bodies.
    std::expected<Child, std::string> start_notification_daemon();

    ~TestDesktop();

private:
    TestDesktop();
    std::filesystem::path root_;
    Child xvfb_;
    Child bus_;
    std::string bus_address_;
    GDBusConnection* observer_ = nullptr;
};

// Runs `work` on another thread while the main thread keeps the GLib main loop turning, so that blocking
// D-Bus calls can reach objects this process serves on its main thread.
template <typename F>
auto with_main_loop(F work, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto future = std::async(std::launch::async, std::move(work));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return future.get();
}

// The bodies of the notifications the test desktop's daemon has shown, oldest last.
std::vector<std::string> shown_notification_bodies();

struct ShownNotification {
    std::string summary;
    std::string body;
};
// Closes what the daemon shows now, so that it joins the history, and gives the whole history, oldest last.
std::vector<ShownNotification> close_and_list_notifications();

// Turns the main loop until `done` holds or the time is up; gives `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tray_test
