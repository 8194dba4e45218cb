#include "linux/gdk_backend.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "linux/shell_log.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::linux {

void prefer_x11_backend() { gdk_set_allowed_backends("x11,wayland"); }

void log_display_limits() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
    recorder_core::logging::logger(kLogTarget)
        ->warn("okna běží na Waylandu bez X serveru: okno „Nahrát schůzku?“ nejde umístit do rohu obrazovky ani "
               "držet nad ostatními okny a schůzky se poznají jen podle mikrofonu, ne podle titulku okna");
#endif
}

}  // namespace norvexia_recorder_lib::linux
