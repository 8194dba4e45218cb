#include "tray_panel.hpp"

#include <gtest/gtest.h>

#include "tray_test_desktop.hpp"

namespace tray_test {

GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
    return tray_test::with_main_loop([&] {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(TestDesktop::get().observer(), service.c_str(), path.c_str(),
                                                      interface, method, args, G_VARIANT_TYPE(reply_type),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    });
}

std::string string_property(const std::string& service, const std::string& path, const char* name) {
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

// The bus name and object path of our item as the watcher lists it.
std::pair<std::string, std::string> registered_item() {
    std::string item;
    tray_test::spin_until([&] {
        GVariant* reply = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                             "RegisteredStatusNotifierItems"),
                               "(v)");
        if (reply == nullptr) return false;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        gsize n = 0;
        const gchar** items = g_variant_get_strv(value, &n);
        if (n > 0) item = items[0];
        g_free(items);
        g_variant_unref(value);
        g_variant_unref(reply);
        return !item.empty();
    });
    const auto slash = item.find('/');
    if (slash != std::string::npos) return {item.substr(0, slash), item.substr(slash)};
    if (item.empty()) return {};
    return {item, item_path(item)};
}

std::string item_path(const std::string& item) {
    // This watcher lists bus names only: find the item's object among the ones the service exports.
    const std::string base = "/org/ayatana/NotificationItem";
    GVariant* reply =
        call(item, base, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    if (reply == nullptr) return {};
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    std::string path;
    if (node != nullptr && node->nodes != nullptr && node->nodes[0] != nullptr) {
        path = base + "/" + node->nodes[0]->path;
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_variant_unref(reply);
    return path;
}

std::vector<MenuEntry> layout(const std::string& service, const std::string& menu_path) {
    std::vector<MenuEntry> entries;
    GVariant* reply = call(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry e;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &e.id);
        props = g_variant_get_child_value(child, 1);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        const gchar* s = nullptr;
        if (g_variant_dict_lookup(&dict, "type", "&s", &s)) e.type = s;
        if (g_variant_dict_lookup(&dict, "label", "&s", &s)) e.label = s;
        if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &s)) e.toggle_type = s;
        gboolean enabled = TRUE;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) e.enabled = enabled;
        g_variant_dict_lookup(&dict, "toggle-state", "i", &e.toggle_state);
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(e);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

void click(const std::string& service, const std::string& menu_path, int id) {
    GVariant* reply = call(service, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (reply != nullptr) g_variant_unref(reply);
}

const MenuEntry* by_label(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const auto& e : entries) {
        if (e.label == label) return &e;
    }
    return nullptr;
}

}  // namespace tray_test
