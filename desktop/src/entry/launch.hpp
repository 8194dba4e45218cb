#pragma once

#include <string>
#include <vector>

namespace norvexia_recorder_lib::entry {

inline constexpr const char* kMinimizedArg = "--minimized";

// How the program was started.
struct LaunchOptions {
    std::vector<std::string> args;  // without the program name
    std::string cwd;
    bool minimized = false;  // started at login: stay in the tray
};

LaunchOptions parse_launch(int argc, char** argv);

}  // namespace norvexia_recorder_lib::entry
