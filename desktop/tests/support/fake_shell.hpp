#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace norvexia_recorder_lib::shell {

// A window that only remembers what it was asked to do.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label, bool visible) : label_(std::move(label)), visible_(visible) {}

    const std::string& label() const override { return label_; }
    std::expected<void, ShellError> show() override;
    std::expected<void, ShellError> hide() override;
    std::expected<void, ShellError> unminimize() override;
    std::expected<void, ShellError> set_focus() override;
    bool is_visible() const override { return visible_; }

    bool minimized() const { return minimized_; }
    void set_minimized(bool minimized) { minimized_ = minimized; }
    bool focused() const { return focused_; }
    // Every operation asked, in order ("show", "hide", "unminimize", "set_focus").
    const std::vector<std::string>& calls() const { return calls_; }
    // Makes every later operation fail, to check that callers carry on.
    void fail_operations(bool fail) { fail_ = fail; }

private:
    std::expected<void, ShellError> record(const char* op);

    std::string label_;
    bool visible_;
    bool minimized_ = false;
    bool focused_ = false;
    bool fail_ = false;
    std::vector<std::string> calls_;
};

// The desktop shell in-process, without a display: windows are FakeWindows, the main thread is whoever
// calls `drain`, and the pages are the test calling `call`. Runs the same bridge as the real shell.
class FakeShell final : public App {
public:
    struct Reply {
        ReplyKind kind;
        nlohmann::json value;
        // The reply as the page's bridge received it.
        std::string text;
    };

    FakeShell(config::AppContext context, Callbacks callbacks, Folders folders = {});

    const config::AppContext& context() const override { return context_; }
    const Folders& folders() const override { return folders_; }
    Window* window(std::string_view label) override;
    std::expected<void, std::string> create_window(const config::WindowConfig& config) override;
    std::optional<Monitor> primary_monitor() override { return monitor_; }
    void close_window(std::string label) override;
    void run_on_main(std::function<void()> task) override;
    void emit(std::string event, nlohmann::ordered_json payload) override;
    void exit(int code) override;
    StateStore& state() override { return state_; }

    // Creates the configured windows and runs the set-up, as the real loop does when it becomes ready.
    std::expected<void, std::string> start();
    // Runs the tasks queued for the main thread until none is left.
    void drain();
    // A page of window `label` calls `command`; the reply once the main thread has run dry, if any came.
    std::optional<Reply> call(const std::string& label, const std::string& command,
                              nlohmann::json args = nlohmann::json::object(), bool local_origin = true);
    // The user asks to close window `label`; true when the window was closed (the callback let it).
    bool request_close(const std::string& label);
    // A window that is not in the configuration.
    FakeWindow& add_window(const std::string& label);
    // The configurations of the windows built at run time, in order.
    std::vector<config::WindowConfig> created_windows() const;
    // Makes every later `create_window` fail with `text` (none: succeed again).
    void fail_window_creation(std::optional<std::string> text) { creation_failure_ = std::move(text); }
    void set_primary_monitor(std::optional<Monitor> monitor) { monitor_ = monitor; }
    // The window events that reached the page of window `label`: (event, payload).
    std::vector<std::pair<std::string, nlohmann::ordered_json>> delivered(const std::string& label) const;
    // Every window event emitted so far, listened to or not, in order: (event, payload). Any thread.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted() const;
    // The code of the exit that went through, if one did.
    std::optional<int> exited_with() const { return exited_; }

private:
    config::AppContext context_;
    Callbacks callbacks_;
    Folders folders_;
    StateStore state_;
    Bridge bridge_;
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
    std::map<std::string, std::vector<std::pair<std::string, nlohmann::ordered_json>>> delivered_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted_;
    std::optional<int> exited_;
    std::vector<config::WindowConfig> created_;
    std::optional<std::string> creation_failure_;
    std::optional<Monitor> monitor_;
};

}  // namespace norvexia_recorder_lib::shell
