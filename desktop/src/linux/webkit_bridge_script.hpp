#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::linux {

// The script handler through which pages post their calls.
inline constexpr const char* kMessageHandler = "norvexia";

// The script injected into every page before its own scripts run. It gives the page one global,
// `window.__NORVEXIA__`, with `invoke(command, args)` (a promise of the reply; a rejection carries the
// error value, for the program's own errors a plain Czech text) and `listen(event, handler)` (a promise of
// an unlisten function; the handler gets {event, payload}).
const char* bridge_script();

// A call as the bridge script posts it: the call's id in decimal, a newline, and the JSON object
// {"cmd": command, "args": arguments}. The id comes first so that a call whose JSON cannot be read (a lone
// surrogate in a string, nesting too deep) is still answered.
struct PostedCall {
    std::uint64_t id = 0;
    std::optional<std::string> command;  // none when the JSON part cannot be read
    nlohmann::json args;                 // an object, or null when the page gave no arguments
};

// None when `message` does not even begin with an id: such a message cannot be answered.
std::optional<PostedCall> read_posted_call(std::string_view message);

// Script that settles the page's pending call `id` with the value written as the JSON text `json`.
std::string settle_call_script(std::uint64_t id, bool resolved, std::string_view json);

// Script that hands window event `event` with `payload` to the page's handlers.
std::string deliver_event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace norvexia_recorder_lib::linux
