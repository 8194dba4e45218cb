#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <string>

#include "entry/context_thread.hpp"
#include "entry/launch.hpp"
#include "entry/platform.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::entry {

inline constexpr const char* kLogTarget = "norvexia_recorder_lib";

using SetupHook = std::function<std::expected<void, std::string>(shell::App&, const LaunchOptions&)>;

// What the application plugs into the entry: its commands, its set-up (run once on the main thread when
// the loop is ready and the main window exists, hidden) and its handling of the loop's exit requests.
struct Hooks {
    shell::InvokeHandler dispatcher;
    SetupHook setup;
    shell::RunEventHandler on_run_event;
    // Called with the exit code once the loop has ended and the logs are flushed, while the shell still
    // exists. The program ends the process there: threads that may still report to the shell (an uploader
    // past its bounded wait, a pairing poll, a slow account check) must never meet a destroyed one. When
    // empty (or when it returns), the shell is destroyed and `run` gives the code.
    std::function<void(int)> end_process;
};

// The program: claims the single instance, configures logging, builds the context with `build_context` on
// a thread of its own and the shell with the hooks, and runs the loop. Gives the process exit code; a second
// launch gives 0 at once, a context or shell that cannot be built 101 with the reason on `err`.
int run(Platform& platform, Hooks hooks, ContextBuilder build_context, LaunchOptions launch, std::FILE* err = stderr);

}  // namespace norvexia_recorder_lib::entry
