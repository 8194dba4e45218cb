#pragma once

#include "shell/app.hpp"

namespace norvexia_recorder_lib::detection {

// The label of the small window that asks whether to record a detected meeting.
inline constexpr const char* ASK_WINDOW_LABEL = "ask";

// Closes the ask window if it is open (a window that cannot be closed is left as it is) and empties the
// pending ask title and fallback label. Never fails; without the application state it only closes the
// window. Any thread.
void close_ask_window(shell::App& app);

}  // namespace norvexia_recorder_lib::detection
