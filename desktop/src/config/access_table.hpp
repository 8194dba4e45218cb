#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::config {

// Where a calling page must come from: the program's own embedded pages, or a remote address matching a
// glob pattern.
struct Origin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url_pattern;  // Remote only
};

struct CommandGrant {
    Origin origin;
    std::vector<std::string> windows;   // glob patterns over the calling window's label
    std::vector<std::string> webviews;  // glob patterns over the calling web view's label
    std::optional<std::uint64_t> scope_key;
};

struct ScopeRules {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// Which of the shell's plugin commands ("plugin:<plugin>|<command>") the pages of which windows may call.
// Built once at start-up and never changed.
struct AccessTable {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, ScopeRules> command_scopes;
    std::map<std::string, ScopeRules> plugin_scopes;
    bool check_app_commands = false;
};

// The page calling a command, as far as the access check cares.
struct CallSite {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_origin = false;   // the page is one of the program's embedded pages
    std::string_view page_url;   // for remote grants
};

AccessTable build_access_table();

// '*' matches any run of characters (also none); every other character only itself.
bool glob_match(std::string_view pattern, std::string_view text);

// True when `command_id` may run for a page at `site`: a matching grant and no matching denial.
bool plugin_call_allowed(const AccessTable& table, std::string_view command_id, const CallSite& site);

// True when the link opener's scope lets it open `url`.
bool opener_url_allowed(const AccessTable& table, std::string_view url);

}  // namespace norvexia_recorder_lib::config
