#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace norvexia_recorder_lib::instance {

// What a second launch hands to the running instance: its command line, working folder and the tokens its
// launcher gave it.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    shell::LaunchTokens tokens{};
};

// The largest handover message accepted; anything longer is not a launch of this program.
inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

std::string encode_handover(const Handover& handover);
// Null when `text` is not a handover message.
std::optional<Handover> decode_handover(std::string_view text);

}  // namespace norvexia_recorder_lib::instance
