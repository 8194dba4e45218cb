#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvexia_recorder_lib::config {

// What the shell needs to build one window. Settings that the shell handles alike for every window of this
// program (decorations, no transparency, drag and drop on, zoom hot keys off...) are not repeated here.
struct WindowConfig {
    std::string label;
    std::string url;  // path of an embedded page
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool center = false;
    // Where the window's top-left corner goes, in logical pixels of the screen; none: `center` or the
    // window manager decides.
    std::optional<int> x;
    std::optional<int> y;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // The whole minisign public-key file in base64.
    std::string pubkey;
    // Test builds only: plain http to this computer is accepted for the manifest and the package.
    bool plain_http_loopback = false;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    bool global_script_interface = false;
    UpdaterSettings updater;
};

// The configuration fixed when the program is built.
AppConfig app_config();

// The version of the package the program was built from, "major.minor.patch".
const char* package_version();

}  // namespace norvexia_recorder_lib::config
