#pragma once

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::detection {

// The label of the small window that asks whether to record a detected meeting.
inline constexpr const char* ASK_WINDOW_LABEL = "ask";
// Its inner size and its distance from the right and bottom edges of the primary monitor, logical pixels.
inline constexpr int ASK_WINDOW_WIDTH = 360;
inline constexpr int ASK_WINDOW_HEIGHT = 160;
inline constexpr int ASK_WINDOW_MARGIN = 24;

// The ask window: its page, title and size, frameless, above every other window, without a task bar entry
// and without taking the focus, in the bottom-right corner of `primary` (the monitor's full rectangle, not
// its work area), or centred when there is no primary monitor.
config::WindowConfig ask_window_config(const std::optional<shell::Monitor>& primary);

// Keeps the meeting's title (none for a meeting known only from microphone use) for the page, then shows the
// ask window unless one is open already: an open one is left as it is, its page keeping what it read when it
// loaded. A window that cannot be built is a warning in the log; the title stays until `close_ask_window`.
// Any thread: the window is built on the main thread.
void open_ask_window(shell::App& app, std::optional<std::string> title);

// Closes the ask window if it is open (a window that cannot be closed is left as it is) and empties the
// pending ask title. Never fails; without the application state it only closes the window. Any thread.
void close_ask_window(shell::App& app);

}  // namespace norvexia_recorder_lib::detection
