#pragma once

#include <filesystem>

namespace norvexia_recorder_lib::shell {

// The per-user folders of the program, each named after the application identifier.
struct Folders {
    std::filesystem::path data;     // the queue database and the recordings
    std::filesystem::path logs;     // the log files
    std::filesystem::path runtime;  // sockets and files that live only while the user is logged in
};

}  // namespace norvexia_recorder_lib::shell
