#include "config/access_table.hpp"

#include <array>
#include <utility>

namespace norvexia_recorder_lib::config {

namespace {

struct PluginCommands {
    std::string_view plugin;
    std::vector<std::string_view> commands;
};

// Every plugin command the pages of "main" and "ask" may call. What is missing here is refused, among it
// the window operations that would let a page show, move or close a window by itself, the updater's
// download and install (installing goes through the program's own command), and the shell's execute/spawn.
std::vector<PluginCommands> granted_commands() {
    return {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
          "supports_multiple_windows", "version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "request_permission", "show"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "theme", "title"}},
    };
}

bool grant_matches(const CommandGrant& grant, const CallSite& site) {
    if (grant.origin.kind == Origin::Kind::Local) {
        if (!site.local_origin) return false;
    } else if (site.local_origin || !glob_match(grant.origin.url_pattern, site.page_url)) {
        return false;
    }
    for (const auto& pattern : grant.windows) {
        if (glob_match(pattern, site.window_label)) return true;
    }
    for (const auto& pattern : grant.webviews) {
        if (glob_match(pattern, site.webview_label)) return true;
    }
    return false;
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& grants, std::string_view id,
                       const CallSite& site) {
    auto it = grants.find(std::string(id));
    if (it == grants.end()) return false;
    for (const auto& grant : it->second) {
        if (grant_matches(grant, site)) return true;
    }
    return false;
}

bool url_rule_matches(const nlohmann::json& rule, std::string_view url) {
    if (!rule.is_object()) return false;
    auto it = rule.find("url");
    return it != rule.end() && it->is_string() && glob_match(it->get<std::string>(), url);
}

}  // namespace

AccessTable build_access_table() {
    AccessTable table;
    CommandGrant grant;
    grant.origin = Origin{Origin::Kind::Local, {}};
    grant.windows = {"ask", "main"};
    for (const auto& plugin : granted_commands()) {
        for (auto command : plugin.commands) {
            table.allowed[std::string("plugin:") + std::string(plugin.plugin) + "|" + std::string(command)]
                .push_back(grant);
        }
    }
    ScopeRules opener;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        opener.allow.push_back(nlohmann::json{{"url", pattern}});
    }
    table.plugin_scopes.emplace("opener", std::move(opener));
    table.check_app_commands = false;
    return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-track point: linear enough for labels and addresses.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool plugin_call_allowed(const AccessTable& table, std::string_view command_id, const CallSite& site) {
    if (any_grant_matches(table.denied, command_id, site)) return false;
    return any_grant_matches(table.allowed, command_id, site);
}

bool opener_url_allowed(const AccessTable& table, std::string_view url) {
    auto it = table.plugin_scopes.find("opener");
    if (it == table.plugin_scopes.end()) return false;
    for (const auto& rule : it->second.deny) {
        if (url_rule_matches(rule, url)) return false;
    }
    for (const auto& rule : it->second.allow) {
        if (url_rule_matches(rule, url)) return true;
    }
    return false;
}

}  // namespace norvexia_recorder_lib::config
