#pragma once

#include <expected>
#include <string>

#include "shell/app.hpp"
#include "update/program_host.hpp"

namespace norvexia_recorder_lib::update {

inline constexpr const char* RESTART_FAILED_TEXT =
    "Nová verze je nainstalovaná, ale restart se nepovedl. Ukonči aplikaci z ikony v liště a spusť ji znovu.";

// Replaces this program by the newly installed one, on the main thread: the windows are hidden, the
// uploader gets a moment to finish, the logs are written out and the single-instance guard is released
// before the new program starts, and this process ends. When the new program cannot be started, this one
// goes on as it was: it takes its instance back, starts its uploader again, shows its window and tells the
// user to start the program by hand; the failure is why the restart did not happen.
std::expected<void, std::string> restart_into_new_version(shell::App& app, ProgramHost& host);

}  // namespace norvexia_recorder_lib::update
