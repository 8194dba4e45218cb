#pragma once

namespace norvexia_recorder_lib::linux {

// Has GDK try its X11 backend before Wayland. Under a Wayland session GTK would take Wayland, where a
// program can neither place its windows nor keep one above the others, and the meeting scan sees only X11
// windows; the X server that every common Wayland desktop runs beside it (XWayland) allows both. Without a
// reachable X server GDK falls back to Wayland, and a GDK_BACKEND the user set still decides. Call before
// GTK opens its display.
void prefer_x11_backend();

// Logs, once, what the display GTK opened leaves out: nothing on X11, the ask window's place and the meeting
// windows on Wayland. Call after GTK has opened its display.
void log_display_limits();

}  // namespace norvexia_recorder_lib::linux
