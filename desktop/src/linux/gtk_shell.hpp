#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "linux/gtk_web_window.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_host.hpp"

namespace norvexia_recorder_lib::linux {

// The desktop shell over GTK 3 and WebKitGTK: windows from the configuration, the embedded pages under
// their own scheme, the script bridge, and the main loop. Everything GTK is touched on the main thread
// only; other threads reach it through `run_on_main`.
class GtkShell final : public shell::ShellHost, public shell::App {
public:
    // Fails when GTK cannot start (no display).
    static std::expected<std::unique_ptr<GtkShell>, std::string> build(config::AppContext context,
                                                                       shell::Callbacks callbacks,
                                                                       shell::Folders folders);
    ~GtkShell() override;

    shell::App& app() override { return *this; }
    int run() override;

    const config::AppContext& context() const override { return context_; }
    const shell::Folders& folders() const override { return folders_; }
    shell::Window* window(std::string_view label) override;
    std::expected<void, std::string> create_window(const config::WindowConfig& config) override;
    std::optional<shell::Monitor> primary_monitor() override;
    void close_window(std::string label) override;
    void run_on_main(std::function<void()> task) override;
    void emit(std::string event, nlohmann::ordered_json payload) override;
    void exit(int code) override;
    shell::StateStore& state() override { return state_; }

    // From the windows, on the main thread.
    void page_message(GtkWebWindow& window, const std::string& message);
    void page_replaced(GtkWebWindow& window);
    void window_event(GtkWebWindow& window, shell::WindowEventKind kind);

    // Shared with queued main-thread tasks, which must not run once the shell is gone.
    struct Liveness {
        std::atomic<bool> alive{true};
    };

private:
    GtkShell(config::AppContext context, shell::Callbacks callbacks, shell::Folders folders);
    void request_exit(std::optional<int> code);
    void on_ready();
    static gboolean on_signal(gpointer self);
    void on_exit_signal();

    config::AppContext context_;
    shell::Callbacks callbacks_;
    shell::Folders folders_;
    shell::StateStore state_;
    shell::Bridge bridge_;
    WebKitWebContext* web_context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    guint signal_sources_[2] = {0, 0};
    int exit_code_ = 0;
    bool quitting_ = false;
};

}  // namespace norvexia_recorder_lib::linux
