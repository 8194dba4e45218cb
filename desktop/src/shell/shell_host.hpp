#pragma once

#include "shell/app.hpp"

namespace norvexia_recorder_lib::shell {

// A built shell application, not yet running.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual App& app() = 0;
    // Creates the configured windows, runs the set-up when the loop is ready, and drives the loop on the
    // calling (main) thread until an exit goes through; gives the exit code. SIGTERM and SIGINT are exit
    // requests with code 0.
    virtual int run() = 0;
};

}  // namespace norvexia_recorder_lib::shell
