#include "linux/xdg_link_opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace norvexia_recorder_lib::linux {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

std::expected<void, std::string> XdgLinkOpener::open(std::string_view address) {
    const std::string text(address);
    std::unique_ptr<gchar, GFreeDeleter> uri;
    GError* error = nullptr;
    // A folder comes as a path (the log folder); GIO opens files by their file:// address.
    if (g_path_is_absolute(text.c_str())) {
        uri.reset(g_filename_to_uri(text.c_str(), nullptr, &error));
    } else {
        uri.reset(g_strdup(text.c_str()));
    }
    // Unlike a spawned xdg-open, whose status comes only when it ends (and it may wait for the browser),
    // GIO tells at once when there is no application for the address or it cannot be started.
    std::unique_ptr<GAppLaunchContext, GObjectDeleter> context(g_app_launch_context_new());
    for (const auto& name : withheld_) g_app_launch_context_unsetenv(context.get(), name.c_str());
    if (uri && g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) return {};
    std::string reason = error && error->message ? error->message : "neznámá chyba";
    if (error) g_error_free(error);
    return std::unexpected(reason);
}

}  // namespace norvexia_recorder_lib::linux
