#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "update/program_host.hpp"

namespace norvexia_recorder_lib::linux {

// The running process on Linux: its program file from /proc/self/exe and its arguments from
// /proc/self/cmdline, both read when it starts (an installation replaces the file later).
class ProcessProgramHost final : public update::ProgramHost {
public:
    static std::expected<std::shared_ptr<ProcessProgramHost>, std::string> current();

    std::expected<std::filesystem::path, std::string> program_file() const override { return program_; }
    // The new process gets this one's environment (less the web engine settings it added for itself) and folder, no descriptor beyond the standard three,
    // default signal handling and an empty signal mask.
    std::expected<void, std::string> start_program() override;
    void end_process(int code) override;

private:
    ProcessProgramHost(std::filesystem::path program, std::vector<std::string> args)
        : program_(std::move(program)), args_(std::move(args)) {}

    std::filesystem::path program_;
    // Without the program's name.
    std::vector<std::string> args_;
};

}  // namespace norvexia_recorder_lib::linux
