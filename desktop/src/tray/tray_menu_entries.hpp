#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace norvexia_recorder_lib::tray {

// The tray icon's id, by which the desktop knows it.
inline constexpr std::string_view tray_icon_id = "norvexia-recorder";
inline constexpr std::string_view tray_first_tooltip = "Norvexia Recorder";

namespace item {
inline constexpr std::string_view status = "status";
inline constexpr std::string_view start_stop = "start_stop";
inline constexpr std::string_view pause_resume = "pause_resume";
inline constexpr std::string_view open_window = "open_window";
inline constexpr std::string_view open_web = "open_web";
inline constexpr std::string_view autostart = "autostart";
inline constexpr std::string_view quit = "quit";
}  // namespace item

enum class EntryKind : std::uint8_t { Item, CheckItem, Separator };

// One entry of the tray menu as it is first built. A check item starts checked exactly when start at
// login is on at that moment.
struct TrayMenuEntry {
    std::string_view id;  // empty for separators
    EntryKind kind;
    std::string_view text;
    bool enabled;
};

// Top to bottom. No entry has a keyboard accelerator.
inline constexpr std::array<TrayMenuEntry, 10> tray_menu_entries{{
    {item::status, EntryKind::Item, "Připraveno", false},  // shows the status line only, never chosen
    {{}, EntryKind::Separator, {}, false},
    {item::start_stop, EntryKind::Item, "Nahrát teď", true},
    {item::pause_resume, EntryKind::Item, "Pauza", false},
    {{}, EntryKind::Separator, {}, false},
    {item::open_window, EntryKind::Item, "Otevřít Norvexia Recorder", true},
    {item::open_web, EntryKind::Item, "Otevřít Norvexia web", true},
    {{}, EntryKind::Separator, {}, false},
    {item::autostart, EntryKind::CheckItem, "Spustit po přihlášení", true},
    {item::quit, EntryKind::Item, "Ukončit", true},
}};

}  // namespace norvexia_recorder_lib::tray
