#pragma once

#include <cstdint>

namespace norvexia_recorder_lib::tray {

// The five shapes of the tray icon.
enum class TrayIconKind : std::uint8_t {
    Idle = 0,       // grey circle outline
    Recording = 1,  // red filled disc
    Paused = 2,     // two grey vertical bars
    Busy = 3,       // grey arrow pointing up
    Attention = 4,  // amber exclamation mark
};

}  // namespace norvexia_recorder_lib::tray
