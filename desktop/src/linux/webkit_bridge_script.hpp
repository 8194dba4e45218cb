#pragma once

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

// Script that settles the page's pending call `id` with `value`.
std::string settle_call_script(std::uint64_t id, bool resolved, const nlohmann::json& value);

// Script that hands window event `event` with `payload` to the page's handlers.
std::string deliver_event_script(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace norvexia_recorder_lib::linux
