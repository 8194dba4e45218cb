#pragma once

#include "shell/app.hpp"
#include "update/program_host.hpp"

namespace norvexia_recorder_lib::update {

inline constexpr const char* RESTART_FAILED_TEXT =
    "Nová verze je nainstalovaná, ale restart se nepovedl. Ukonči aplikaci z ikony v liště a spusť ji znovu.";

// Replaces this program by the newly installed one, on the main thread: the windows are hidden, the
// uploader gets a moment to finish, the logs are written out and the single-instance guard is released
// before the new program starts, and this process ends. When the new program cannot be started, the
// user is told to start it by hand and this one goes on.
void restart_into_new_version(shell::App& app, ProgramHost& host);

}  // namespace norvexia_recorder_lib::update
