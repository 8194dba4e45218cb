#pragma once

#include <functional>

#include "config/app_context.hpp"

#include <webkit2/webkit2.h>

namespace norvexia_recorder_lib::linux {

class GtkWebWindow;

// True when the program was started with NORVEXIA_AUTOMATION=1: its window is then driven by tests through
// WebKitGTK's WebDriver. Without the variable nothing of this file is used.
bool automation_requested();

// Lets WebKitWebDriver drive the program: `context` allows automation, and a driver's session gets the view
// of the window that `main_window` names, shown and presented (a hidden view takes no clicks). Must run
// right after the context was created, before the main loop; views made afterwards in this context are
// marked as controlled by automation. The driver is told `package`'s name and version. `main_window` may
// answer null when the window is gone.
void allow_automation(WebKitWebContext* context, const config::PackageInfo& package,
                      std::function<GtkWebWindow*()> main_window);

}  // namespace norvexia_recorder_lib::linux
