#include "linux/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "linux/shell_log.hpp"
#include "linux/webkit_automation.hpp"
#include "linux/webkit_bridge_script.hpp"
#include "linux/webkit_page_scheme.hpp"
#include "logging/log.hpp"
#include "shell/guarded.hpp"
#include "shell/shell_texts.hpp"

namespace norvexia_recorder_lib::linux {

namespace {

// Above this the web process starts releasing its caches; the page itself needs far less.
constexpr guint kWebProcessMemoryLimitMb = 100;

struct MainTask {
    std::shared_ptr<GtkShell::Liveness> liveness;
    std::function<void()> task;
};

// GLib hands a task to the main loop under locks of its own, which ThreadSanitizer does not see (GLib is not
// built with it); in that build the hand-over is announced to it, so that what the posting thread wrote
// before is known to come before the task runs.
void handing_over(MainTask* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#else
    (void)task;
#endif
}

void taking_over(MainTask* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#else
    (void)task;
#endif
}

gboolean run_main_task(gpointer data) {
    auto* task = static_cast<MainTask*>(data);
    taking_over(task);
    if (task->liveness->alive && task->task) shell::guarded("úloha hlavního vlákna", task->task);
    return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

}  // namespace

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build(config::AppContext context,
                                                                       shell::Callbacks callbacks,
                                                                       shell::Folders folders) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("nelze otevřít displej"));
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(context), std::move(callbacks), std::move(folders)));
}

GtkShell::GtkShell(config::AppContext context, shell::Callbacks callbacks, shell::Folders folders)
    : context_(std::move(context)),
      callbacks_(std::move(callbacks)),
      folders_(std::move(folders)),
      bridge_(callbacks_.invoke) {
    // The pages are few and embedded: no browsing caches, and a web process that gives memory back early.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    web_context_ =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (automation_requested()) {
        allow_automation(web_context_, context_.package, [this]() -> GtkWebWindow* {
            auto it = windows_.find("main");
            return it == windows_.end() ? nullptr : it->second.get();
        });
    }
    register_page_scheme(web_context_, context_.pages, context_.config.content_security_policy);
    icon_ = gdk_pixbuf_new_from_data(context_.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSize,
                                     config::kIconSize, config::kIconSize * 4, nullptr, nullptr);
}

GtkShell::~GtkShell() {
    liveness_->alive = false;
    for (auto id : signal_sources_) {
        if (id != 0) g_source_remove(id);
    }
    windows_.clear();
    if (icon_) g_object_unref(icon_);
    if (web_context_) g_object_unref(web_context_);
}

int GtkShell::run() {
    for (const auto& config : context_.config.windows) {
        if (!config.create) continue;
        windows_[config.label] = std::make_unique<GtkWebWindow>(*this, config, web_context_, icon_);
    }
    run_on_main([this] { on_ready(); });
    signal_sources_[0] = g_unix_signal_add(SIGTERM, on_signal, this);
    signal_sources_[1] = g_unix_signal_add(SIGINT, on_signal, this);
    if (!quitting_) gtk_main();
    windows_.clear();
    return exit_code_;
}

void GtkShell::on_ready() {
    shell::RunEvent ready(shell::RunEventKind::Ready, std::nullopt);
    if (callbacks_.run_event) callbacks_.run_event(*this, ready);
    if (!callbacks_.setup) return;
    // A set-up that throws has failed like one that gives back an error: the program cannot run without it.
    auto result = shell::guarded("nastavení aplikace",
                                 std::expected<void, std::string>(std::unexpected(std::string("neočekávaná výjimka"))),
                                 [this] { return callbacks_.setup(*this); });
    if (result) return;
    auto message = fmt::format("nastavení aplikace selhalo: {}", result.error());
    recorder_core::logging::logger(kLogTarget)->error("{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    exit_code_ = 1;
    quitting_ = true;
    gtk_main_quit();
}

gboolean GtkShell::on_signal(gpointer self) {
    shell::guarded("signál k ukončení", [self] { static_cast<GtkShell*>(self)->on_exit_signal(); });
    return G_SOURCE_REMOVE;
}

void GtkShell::on_exit_signal() {
    GtkShell* shell = this;
    // Only the first signal is ours to turn into an exit request; removing both watches restores the
    // default action, so a second signal ends a shutdown that hangs.
    for (auto& id : shell->signal_sources_) {
        if (id != 0) g_source_remove(id);
        id = 0;
    }
    recorder_core::logging::logger(kLogTarget)->info("signál k ukončení, končím");
    shell->request_exit(0);
}

shell::Window* GtkShell::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> GtkShell::create_window(const config::WindowConfig& config) {
    if (windows_.contains(config.label)) return std::unexpected(fmt::format("okno {} už existuje", config.label));
    windows_[config.label] = std::make_unique<GtkWebWindow>(*this, config, web_context_, icon_);
    return {};
}

std::optional<shell::Monitor> GtkShell::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // GDK gives the rectangle in its scaled units; the monitor's own pixels are those times the scale.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return shell::Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                          static_cast<double>(scale)};
}

void GtkShell::close_window(std::string label) {
    // Never at once: the call may come from inside a signal handler of that very window.
    run_on_main([this, label = std::move(label)] {
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        bridge_.forget_page(label);
        windows_.erase(it);
    });
}

void GtkShell::run_on_main(std::function<void()> task) {
    auto* main_task = new MainTask{liveness_, std::move(task)};
    handing_over(main_task);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_task, main_task, free_main_task);
}

void GtkShell::emit(std::string event, nlohmann::ordered_json payload) {
    run_on_main([this, event = std::move(event), payload = std::move(payload)] {
        auto script = deliver_event_script(event, payload);
        for (const auto& label : bridge_.listening_windows(event)) {
            auto it = windows_.find(label);
            if (it != windows_.end()) it->second->evaluate(script);
        }
    });
}

void GtkShell::exit(int code) {
    run_on_main([this, code] { request_exit(code); });
}

void GtkShell::request_exit(std::optional<int> code) {
    if (quitting_) return;
    shell::RunEvent request(shell::RunEventKind::ExitRequested, code);
    if (callbacks_.run_event) callbacks_.run_event(*this, request);
    if (request.exit_prevented() || !code) return;
    shell::RunEvent done(shell::RunEventKind::Exit, code);
    if (callbacks_.run_event) callbacks_.run_event(*this, done);
    exit_code_ = *code;
    quitting_ = true;
    gtk_main_quit();
}

void GtkShell::page_message(GtkWebWindow& window, const std::string& message) {
    auto posted = read_posted_call(message);
    if (!posted) {
        // Not written by the bridge script: there is no call to answer.
        recorder_core::logging::logger(kLogTarget)->error("okno {}: zpráva stránky bez platného tvaru", window.label());
        return;
    }
    // The answer may come from any thread; it is carried to the page that asked, not to a later one.
    shell::Responder responder(
        [this, liveness = liveness_, label = window.label(), generation = window.page_generation(),
         id = posted->id](shell::ReplyKind kind, std::string json) {
            auto deliver = [this, label, generation, id, kind, json = std::move(json)] {
                auto it = windows_.find(label);
                if (it == windows_.end() || it->second->page_generation() != generation) return;
                it->second->evaluate(settle_call_script(id, kind == shell::ReplyKind::Resolved, json));
            };
            if (liveness->alive) run_on_main(std::move(deliver));
        });
    if (!posted->command) {
        recorder_core::logging::logger(kLogTarget)->error("okno {}: volání stránky nelze přečíst", window.label());
        responder.reject(shell::texts::kUnreadableCall);
        return;
    }
    shell::PageCall page_call;
    page_call.window_label = window.label();
    page_call.page_url = window.page_uri();
    page_call.local_origin = is_own_page(page_call.page_url);
    page_call.command = std::move(*posted->command);
    page_call.args = std::move(posted->args);
    bridge_.dispatch(*this, std::move(page_call), std::move(responder));
}

void GtkShell::page_replaced(GtkWebWindow& window) { bridge_.forget_page(window.label()); }

void GtkShell::window_event(GtkWebWindow& window, shell::WindowEventKind kind) {
    shell::WindowEvent event(kind);
    if (callbacks_.window_event) callbacks_.window_event(*this, window, event);
    if (kind != shell::WindowEventKind::CloseRequested || event.close_prevented()) return;
    // Closed from inside one of its own signal handlers: destroyed once GTK is done with the event.
    close_window(window.label());
}

}  // namespace norvexia_recorder_lib::linux
