#pragma once

#include <expected>

#include "shell/app.hpp"
#include "state/app_state.hpp"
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

// Gives the uploader that the installation told to stop a moment (at most 2 s) to end a request under way.
// Blocking: never on the main thread, which goes on serving the program meanwhile.
void wait_for_stopped_uploader(state::AppState& state);

// Replaces this program by the newly installed one, on the main thread: the windows are hidden, the logs are
// written out and the single-instance guard is released before the new program starts; then the previous
// program is removed and this process ends. When the new program cannot be started, the previous one is put
// back in its place and this one goes on: it takes its instance back, allows recordings again, and, unless a
// quit was chosen meanwhile, shows its window and tells the user that this version goes on.
std::expected<void, NotRestarted> restart_into_new_version(shell::App& app, ProgramHost& host,
                                                           PreviousProgram& previous);

// Starts the uploader that the installation stopped again once the new program did not start, unless the
// program quits meanwhile. Off the main thread: the stopped uploader's thread is let go first.
void resume_uploader(state::AppState& state);

}  // namespace norvexia_recorder_lib::update
