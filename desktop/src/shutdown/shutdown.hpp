#pragma once

#include "shell/app.hpp"

namespace norvexia_recorder_lib::shutdown {

// The shell's run-event callback: an exit request without a code is refused (the program lives in the
// tray); one with a code starts the shutdown, which closes the recording and then exits with code 0.
void on_run_event(shell::App& app, shell::RunEvent& event);

// Starts the orderly shutdown once; false when the state is not registered yet or a shutdown has begun.
bool begin_shutdown(shell::App& app);

// Body of the shutdown thread: closes a running or paused recording into the queue, then exits with 0.
void run_shutdown(shell::App& app);

}  // namespace norvexia_recorder_lib::shutdown
