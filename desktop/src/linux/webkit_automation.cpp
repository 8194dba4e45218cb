#include "linux/webkit_automation.hpp"

#include <cstdlib>
#include <string_view>

#include "linux/gtk_web_window.hpp"
#include "linux/shell_log.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::linux {

namespace {

struct Automation {
    config::PackageInfo package;
    std::function<GtkWebWindow*()> main_window;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    GtkWebWindow* window = automation->main_window ? automation->main_window() : nullptr;
    if (!window) return nullptr;
    // A hidden window runs scripts but refuses clicks and screenshots.
    (void)window->show();
    (void)window->set_focus();
    return window->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& package = static_cast<Automation*>(data)->package;
    recorder_core::logging::logger(kLogTarget)->info("okno řídí WebDriver (NORVEXIA_AUTOMATION)");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                        static_cast<guint64>(package.version.minor),
                                        static_cast<guint64>(package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void free_automation(gpointer data) { delete static_cast<Automation*>(data); }

}  // namespace

bool automation_requested() {
    const char* value = std::getenv("NORVEXIA_AUTOMATION");
    return value && std::string_view(value) == "1";
}

void allow_automation(WebKitWebContext* context, const config::PackageInfo& package,
                      std::function<GtkWebWindow*()> main_window) {
    auto* automation = new Automation{package, std::move(main_window)};
    // The context owns the data; it lives as long as any session could ask for the view.
    g_object_set_data_full(G_OBJECT(context), "norvexia-automation", automation, free_automation);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace norvexia_recorder_lib::linux
