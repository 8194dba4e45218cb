#include "linux/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <cstring>

namespace norvexia_recorder_lib::linux {

namespace {

bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next) {
        if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) {
            markup = true;
        }
    }
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name) {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted()) {
        notify_init(app_name.c_str());
    }
}

std::expected<void, std::string> LibnotifyNotifier::show(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    const std::string summary(title);
    std::string text(body);
    if (server_reads_body_markup()) {
        gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
        text = escaped;
        g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string message = error != nullptr ? error->message : "notify_notification_show failed";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    return {};
}

}  // namespace norvexia_recorder_lib::linux
