#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// How a command runs.
enum class Way {
    // Synchronously on the thread that delivered the call; answered before the dispatcher returns.
    Inline,
    // On the task runtime, which answers when the command is done.
    Task,
    // Its arguments and quick checks on the task runtime, its work on the blocking pool.
    Blocking,
};

struct CommandSpec {
    std::string_view name;
    Way way;
    // Inline and task commands.
    Reply (*run)(const Call&) = nullptr;
    // Blocking commands: reads the arguments and makes the quick checks; gives the work or the refusal.
    std::expected<Work, std::string> (*prepare)(const Call&) = nullptr;
};

// Every command of the program.
std::span<const CommandSpec> command_table();

// The command named exactly `name` (whole name, case-sensitive), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace norvexia_recorder_lib::commands
