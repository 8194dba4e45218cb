#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tray/tray_icon.hpp"
#include "tray/tray_menu_entries.hpp"

namespace norvexia_recorder_lib::tray {

// What the desktop is given to show the tray icon.
struct TraySetup {
    std::string_view id;
    TrayIconKind icon_kind = TrayIconKind::Idle;
    TrayIconImage icon;
    std::string_view tooltip;
    std::span<const TrayMenuEntry> menu;
    bool autostart_checked = false;
    // Called on the main thread with the id of each item the user chooses.
    std::function<void(std::string_view id)> on_choice;
};

// The desktop's tray facility: one icon with a menu whose items are reached by their ids. Every call is
// made on the main thread. Errors are the facility's own texts.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Creates the icon and its menu. Called once.
    virtual std::expected<void, std::string> build(const TraySetup& setup) = 0;
    virtual std::expected<void, std::string> set_item_text(std::string_view id, std::string_view text) = 0;
    virtual std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) = 0;
    // Sets the check mark without it counting as the user's choice.
    virtual std::expected<void, std::string> set_item_checked(std::string_view id, bool checked) = 0;
    virtual std::expected<void, std::string> set_tooltip(std::string_view text) = 0;
    virtual std::expected<void, std::string> set_icon(TrayIconKind kind, const TrayIconImage& image) = 0;
};

}  // namespace norvexia_recorder_lib::tray
