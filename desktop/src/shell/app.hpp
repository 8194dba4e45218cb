#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "shell/folders.hpp"
#include "shell/responder.hpp"
#include "shell/state_store.hpp"
#include "shell/window.hpp"

namespace norvexia_recorder_lib::shell {

// The application as the program logic sees the desktop shell: its windows, its event loop, events to the
// pages. Owned by the shell; valid from the set-up callback until the process ends.
class App {
public:
    virtual ~App() = default;

    // The context the shell was built with.
    virtual const config::AppContext& context() const = 0;
    // The per-user folders.
    virtual const Folders& folders() const = 0;
    // The window with this label, or null. Main thread only.
    virtual Window* window(std::string_view label) = 0;
    // Builds and shows a window of the program that is not in the configuration. Fails with the shell's text
    // when it cannot be built or a window already has its label. Main thread only.
    virtual std::expected<void, std::string> create_window(const config::WindowConfig& config) = 0;
    // The primary monitor, or none when the display names none. Main thread only.
    virtual std::optional<Monitor> primary_monitor() = 0;
    // Closes the window with this label, if there is one then; its page ends with it. Any thread: the
    // window goes on the main thread, after whatever the loop is doing now.
    virtual void close_window(std::string label) = 0;
    // Runs `task` on the main thread, after whatever the loop is doing now. Any thread.
    virtual void run_on_main(std::function<void()> task) = 0;
    // Sends a window event with a JSON payload (its keys in the order given) to every page that listens to
    // it. Any thread.
    virtual void emit(std::string event, nlohmann::ordered_json payload) = 0;
    // Asks the event loop to end with `code`; the run-event callback may prevent it. Any thread.
    virtual void exit(int code) = 0;
    // Values stored for commands and threads.
    virtual StateStore& state() = 0;
};

// A page's call of a command, as the invoke handler receives it.
struct InvokeMessage {
    std::string command;
    nlohmann::json args;  // an object (empty when the page gave none)
    std::string window_label;
    Responder responder;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

// An event of the loop itself. An exit request carries the code it was made with, or none when the loop
// itself wants to end; the run-event callback may prevent it.
class RunEvent {
public:
    RunEvent(RunEventKind kind, std::optional<int> code) : kind_(kind), code_(code) {}

    RunEventKind kind() const { return kind_; }
    std::optional<int> code() const { return code_; }
    void prevent_exit() { exit_prevented_ = true; }
    bool exit_prevented() const { return exit_prevented_; }

private:
    RunEventKind kind_;
    std::optional<int> code_;
    bool exit_prevented_ = false;
};

// Handles the program's own commands. Returns false, leaving the responder untouched, for a name it does
// not offer; the shell then answers the page itself.
using InvokeHandler = std::function<bool(App&, InvokeMessage&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
// Runs once on the main thread when the loop is ready and the configured windows exist. An error ends the
// program.
using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

struct Callbacks {
    InvokeHandler invoke;
    WindowEventHandler window_event;
    SetupHandler setup;
    RunEventHandler run_event;
};

}  // namespace norvexia_recorder_lib::shell
