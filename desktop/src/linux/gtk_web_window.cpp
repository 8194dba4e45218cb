#include "linux/gtk_web_window.hpp"

#include <cstdlib>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "linux/gtk_shell.hpp"
#include "linux/shell_log.hpp"
#include "linux/webkit_bridge_script.hpp"
#include "linux/webkit_page_scheme.hpp"
#include "logging/log.hpp"
#include "shell/guarded.hpp"

namespace norvexia_recorder_lib::linux {

namespace {
// The time of the user's action that started a launch, which an X11 startup id carries after "_TIME".
guint32 launch_time(const std::string& startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    char* end = nullptr;
    const unsigned long time = std::strtoul(startup_id.c_str() + at + 5, &end, 10);
    return end != startup_id.c_str() + at + 5 ? static_cast<guint32>(time) : GDK_CURRENT_TIME;
}
}

GtkWebWindow::GtkWebWindow(GtkShell& shell, const config::WindowConfig& config, WebKitWebContext* web_context,
                           GdkPixbuf* icon)
    : shell_(shell), label_(config.label) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width > 0 || config.min_height > 0) {
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = config.max_width.value_or(G_MAXINT16);
        geometry.max_height = config.max_height.value_or(G_MAXINT16);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (config.x && config.y) {
        // Moved before it is mapped, GTK marks the place as the user's own, which window managers keep.
        gtk_window_move(window, *config.x, *config.y);
    } else if (config.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    if (icon) gtk_window_set_icon(window, icon);

    content_ = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    g_signal_connect(content_, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);

    // A driver may take over only views made for it (tests with NORVEXIA_AUTOMATION=1).
    gboolean automated = webkit_web_context_is_automation_allowed(web_context);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content_, "is-controlled-by-automation", automated, nullptr));
    auto* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    // One small page, shown all day from the tray: no GPU compositing (it costs the web process tens of MB)
    // and none of the web features the pages do not use. Plain media stays: the test recording plays.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // A window that cannot be resized takes the size its content asks for, not its default size.
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

    webkit_web_view_load_uri(view_, page_url(config.url).c_str());
    if (config.visible) gtk_widget_show(window_);
}

GtkWebWindow::~GtkWebWindow() {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    g_object_unref(content_);
}

std::expected<void, shell::ShellError> GtkWebWindow::show() {
    gtk_widget_show(window_);
    return {};
}

std::expected<void, shell::ShellError> GtkWebWindow::hide() {
    gtk_widget_hide(window_);
    return {};
}

std::expected<void, shell::ShellError> GtkWebWindow::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

std::expected<void, shell::ShellError> GtkWebWindow::set_focus() {
    if (!gtk_widget_get_visible(window_)) return std::unexpected(shell::ShellError{"window is hidden"});
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

std::expected<void, shell::ShellError> GtkWebWindow::set_focus_for_launch(const shell::LaunchTokens& tokens) {
    if (!gtk_widget_get_visible(window_)) return std::unexpected(shell::ShellError{"window is hidden"});
    auto* window = GTK_WINDOW(window_);
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // The compositor raises the window that presents itself with the launcher's activation token.
        const std::string& token = tokens.activation_token.empty() ? tokens.startup_id : tokens.activation_token;
        if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present(window);
        return {};
    }
#endif
    // X11: the window names the launch (which also ends the launcher's startup notification) and asks to be
    // raised with the time of the user's action, which a focus-stealing prevention compares.
    if (tokens.startup_id.empty()) {
        gtk_window_present(window);
        return {};
    }
    gtk_window_set_startup_id(window, tokens.startup_id.c_str());
    gtk_window_present_with_time(window, launch_time(tokens.startup_id));
    return {};
}

bool GtkWebWindow::is_visible() const { return gtk_widget_get_visible(window_); }

void GtkWebWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string GtkWebWindow::page_uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    shell::guarded("zavření okna",
                   [window] { window->shell_.window_event(*window, shell::WindowEventKind::CloseRequested); });
    // The shell closes the window itself when the callback let it; GTK must not destroy it under us.
    return TRUE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    shell::guarded("fokus okna", [window] { window->shell_.window_event(*window, shell::WindowEventKind::Focused); });
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    shell::guarded("fokus okna",
                   [window] { window->shell_.window_event(*window, shell::WindowEventKind::Unfocused); });
    return FALSE;
}

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    // A page can post anything; nothing it posts may end the program.
    shell::guarded("volání stránky", [window, text] {
        if (!text) {
            recorder_core::logging::logger(kLogTarget)->error("okno {}: zpráva stránky není text", window->label_);
            return;
        }
        window->shell_.page_message(*window, text);
    });
    g_free(text);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) return FALSE;
    // Only our own pages ever run in a window: they are the ones trusted with the program's commands.
    shell::guarded("navigace stránky", [self, target] {
        recorder_core::logging::logger(kLogTarget)
            ->warn("okno {}: navigace na {} odmítnuta", static_cast<GtkWebWindow*>(self)->label_, target);
    });
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) ++window->page_generation_;
    shell::guarded("načtení stránky", [window, event] {
        if (event == WEBKIT_LOAD_COMMITTED) {
            window->shell_.page_replaced(*window);
        } else if (event == WEBKIT_LOAD_FINISHED) {
            auto log = recorder_core::logging::logger(kLogTarget);
            log->debug("okno {}: stránka {} načtena", window->label_, window->page_uri());
            log->flush();  // a milestone worth seeing at once when someone is debugging the start
        }
    });
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    shell::guarded("konec procesu stránky", [window, reason] {
        recorder_core::logging::logger(kLogTarget)
            ->warn("okno {}: proces stránky skončil ({}), načítám ji znovu", window->label_, static_cast<int>(reason));
    });
    webkit_web_view_reload(window->view_);
}

}  // namespace norvexia_recorder_lib::linux
