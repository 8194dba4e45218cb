#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/ui_status.hpp"
#include "tray/tray_icon_kind.hpp"

namespace norvexia_recorder_lib::tray {

inline constexpr std::string_view start_text = "Nahrát teď";
inline constexpr std::string_view stop_text = "Zastavit nahrávání";
inline constexpr std::string_view pause_text = "Pauza";
inline constexpr std::string_view resume_text = "Pokračovat";

// Everything the tray shows. Two views are equal when every field is equal, texts byte for byte, so an
// unchanged view can be recognised with one comparison.
struct TrayView {
    std::string status_text;
    std::string_view start_stop_text;  // start_text or stop_text
    std::string_view pause_resume_text;  // pause_text or resume_text
    bool pause_resume_enabled = false;
    bool autostart_checked = false;
    TrayIconKind icon = TrayIconKind::Idle;

    bool operator==(const TrayView&) const = default;
};

// What the tray reads of the application: a copy of the status block and the two flags.
struct TrayInputs {
    state::UiStatus status;
    bool paired = false;
    bool autostart = false;
};

// "mm:ss" below one hour, "h:mm:ss" from one hour on; a negative time shows as zero.
std::string elapsed_text(std::int64_t elapsed_ms);

// The status line: the menu's first item and the second half of the tooltip.
std::string tray_status_text(const state::UiStatus& status, bool paired);

TrayView compute_tray_view(const TrayInputs& inputs);

}  // namespace norvexia_recorder_lib::tray
