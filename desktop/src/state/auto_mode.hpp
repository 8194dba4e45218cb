#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvexia_recorder_lib::state {

// What meeting detection does when a meeting begins.
enum class AutoMode : std::uint8_t {
    Auto = 0,  // starts a recording by itself
    Ask = 1,   // asks in the ask window
    Off = 2,   // does nothing
};

// "auto", "ask" or "off", surrounding white space and ASCII case ignored; anything else is none.
std::optional<AutoMode> parse_auto_mode(std::string_view text);

const char* auto_mode_text(AutoMode mode);

}  // namespace norvexia_recorder_lib::state
