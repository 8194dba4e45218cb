#include "support/fake_shell.hpp"

namespace norvexia_recorder_lib::shell {

std::expected<void, ShellError> FakeWindow::record(const char* op) {
    calls_.emplace_back(op);
    if (fail_) return std::unexpected(ShellError{std::string(op) + " failed"});
    return {};
}

std::expected<void, ShellError> FakeWindow::show() {
    auto r = record("show");
    if (r) visible_ = true;
    return r;
}

std::expected<void, ShellError> FakeWindow::hide() {
    auto r = record("hide");
    if (r) visible_ = false;
    return r;
}

std::expected<void, ShellError> FakeWindow::unminimize() {
    auto r = record("unminimize");
    if (r) minimized_ = false;
    return r;
}

std::expected<void, ShellError> FakeWindow::set_focus() {
    auto r = record("set_focus");
    if (r) focused_ = true;
    return r;
}

FakeShell::FakeShell(config::AppContext context, Callbacks callbacks, Folders folders)
    : context_(std::move(context)),
      callbacks_(std::move(callbacks)),
      folders_(std::move(folders)),
      bridge_(callbacks_.invoke) {}

Window* FakeShell::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> FakeShell::create_window(const config::WindowConfig& config) {
    if (creation_failure_) return std::unexpected(*creation_failure_);
    if (windows_.contains(config.label)) return std::unexpected("okno " + config.label + " už existuje");
    windows_[config.label] = std::make_unique<FakeWindow>(config.label, config.visible);
    std::lock_guard lock(mutex_);
    created_.push_back(config);
    return {};
}

std::vector<config::WindowConfig> FakeShell::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void FakeShell::close_window(std::string label) {
    run_on_main([this, label = std::move(label)] {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        bridge_.forget_page(label);
        windows_.erase(it);
    });
}

void FakeShell::run_on_main(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void FakeShell::emit(std::string event, nlohmann::ordered_json payload) {
    {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(event, payload);
    }
    run_on_main([this, event = std::move(event), payload = std::move(payload)] {
        for (const auto& label : bridge_.listening_windows(event)) delivered_[label].emplace_back(event, payload);
    });
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> FakeShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

void FakeShell::exit(int code) {
    run_on_main([this, code] {
        RunEvent event(RunEventKind::ExitRequested, code);
        if (callbacks_.run_event) callbacks_.run_event(*this, event);
        if (!event.exit_prevented() && !exited_) {
            RunEvent done(RunEventKind::Exit, code);
            if (callbacks_.run_event) callbacks_.run_event(*this, done);
            exited_ = code;
        }
    });
}

std::expected<void, std::string> FakeShell::start() {
    for (const auto& config : context_.config.windows) {
        if (config.create) windows_[config.label] = std::make_unique<FakeWindow>(config.label, config.visible);
    }
    RunEvent ready(RunEventKind::Ready, std::nullopt);
    if (callbacks_.run_event) callbacks_.run_event(*this, ready);
    if (callbacks_.setup) {
        auto result = callbacks_.setup(*this);
        drain();
        return result;
    }
    return {};
}

void FakeShell::drain() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::optional<FakeShell::Reply> FakeShell::call(const std::string& label, const std::string& command,
                                                 nlohmann::json args, bool local_origin) {
    auto reply = std::make_shared<std::optional<Reply>>();
    // Like the real shell, the answer travels to the page through the main thread.
    Responder responder([this, reply](ReplyKind kind, std::string text) {
        run_on_main([reply, kind, text = std::move(text)] {
            *reply = Reply{kind, nlohmann::json::parse(text, nullptr, false), text};
        });
    });
    PageCall page_call{label, local_origin, local_origin ? "norvexia://localhost/index.html" : "https://example.org/",
                       command, std::move(args)};
    bridge_.dispatch(*this, std::move(page_call), std::move(responder));
    drain();
    return *reply;
}

bool FakeShell::request_close(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    WindowEvent event(WindowEventKind::CloseRequested);
    if (callbacks_.window_event) callbacks_.window_event(*this, *it->second, event);
    if (event.close_prevented()) return false;
    bridge_.forget_page(label);
    windows_.erase(it);
    return true;
}

FakeWindow& FakeShell::add_window(const std::string& label) {
    auto& slot = windows_[label];
    slot = std::make_unique<FakeWindow>(label, true);
    return *slot;
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> FakeShell::delivered(const std::string& label) const {
    auto it = delivered_.find(label);
    return it == delivered_.end() ? std::vector<std::pair<std::string, nlohmann::ordered_json>>{} : it->second;
}

}  // namespace norvexia_recorder_lib::shell
