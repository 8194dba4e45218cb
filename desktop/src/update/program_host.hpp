#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace norvexia_recorder_lib::update {

// The operating system's side of an installation: the running program's file, and starting it anew.
class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    // The file this program was started from; an installation replaces it.
    virtual std::expected<std::filesystem::path, std::string> program_file() const = 0;
    // Starts the program file as a new process with this process's arguments; gives why it could not.
    virtual std::expected<void, std::string> start_program() = 0;
    // Ends this process at once with `code`; the logs have been written out.
    virtual void end_process(int code) = 0;
};

}  // namespace norvexia_recorder_lib::update
