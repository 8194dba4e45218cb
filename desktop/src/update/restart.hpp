#pragma once

#include <expected>

#include "shell/app.hpp"
#include "update/program_file.hpp"
#include "update/program_host.hpp"

namespace norvexia_recorder_lib::update {

inline constexpr const char* RESTART_FAILED_TEXT =
    "Nová verze je nainstalovaná, ale restart se nepovedl. Ukonči aplikaci z ikony v liště a spusť ji znovu.";
// The new program could not be started and the previous one is back in its place.
inline constexpr const char* NEW_VERSION_NOT_STARTED_TEXT =
    "Novou verzi se nepodařilo spustit — zůstává tahle verze a běží dál. Zkus aktualizaci později, nebo stáhni "
    "novou verzi ručně.";

// Why the program is still this one after the installation asked for a restart.
enum class NotRestarted {
    // The program is ending: nothing was tried, and its next start runs the installed version.
    Quitting,
    // The new program could not be started: the previous one is back in its place and this one goes on.
    NewProgramDidNotStart,
};

// Replaces this program by the newly installed one, on the main thread: the windows are hidden, the
// uploader gets a moment to finish, the logs are written out and the single-instance guard is released
// before the new program starts; then the previous program is removed and this process ends. When the new
// program cannot be started, the previous one is put back in its place and this one goes on as it was: it
// takes its instance back, starts its uploader again, shows its window and tells the user that this version
// goes on.
std::expected<void, NotRestarted> restart_into_new_version(shell::App& app, ProgramHost& host,
                                                           PreviousProgram& previous);

}  // namespace norvexia_recorder_lib::update
