#include "commands/command_table.hpp"

#include <array>

#include "commands/ask_commands.hpp"
#include "commands/links_commands.hpp"
#include "commands/pairing_commands.hpp"
#include "commands/permissions_commands.hpp"
#include "commands/recording_commands.hpp"
#include "commands/recordings_list.hpp"
#include "commands/settings_commands.hpp"
#include "commands/state_query.hpp"
#include "commands/test_recording.hpp"
#include "commands/update_commands.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

constexpr CommandSpec inline_command(std::string_view name, Reply (*run)(const Call&)) {
    return CommandSpec{name, Way::Inline, run, nullptr};
}

constexpr CommandSpec task_command(std::string_view name, Reply (*run)(const Call&)) {
    return CommandSpec{name, Way::Task, run, nullptr};
}

constexpr CommandSpec blocking_command(std::string_view name, std::expected<Work, std::string> (*prepare)(const Call&)) {
    return CommandSpec{name, Way::Blocking, nullptr, prepare};
}

const auto kCommands = std::to_array<CommandSpec>({
    task_command("get_state", get_state),
    blocking_command("start_recording", start_recording),
    blocking_command("pause_recording", pause_recording),
    blocking_command("resume_recording", resume_recording),
    blocking_command("stop_recording", stop_recording),
    inline_command("ask_title", ask_title),
    blocking_command("ask_accept", ask_accept),
    inline_command("ask_dismiss", ask_dismiss),
    blocking_command("list_recordings", list_recordings),
    blocking_command("retry_recording", retry_recording),
    blocking_command("pair_start", pair_start),
    inline_command("pair_cancel", pair_cancel),
    blocking_command("unpair", unpair),
    blocking_command("set_auto_mode", set_auto_mode),
    blocking_command("set_autostart", set_autostart),
    inline_command("get_autostart", get_autostart),
    blocking_command("finish_onboarding", finish_onboarding),
    blocking_command("open_logs", open_logs),
    blocking_command("open_web", open_web),
    blocking_command("check_for_update", check_for_update),
    blocking_command("test_recording", test_recording),
    blocking_command("permissions_status", permissions_status),
    blocking_command("request_permissions", request_permissions),
    blocking_command("open_privacy_settings", open_privacy_settings),
    blocking_command("install_update", install_update),
});

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : kCommands) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace norvexia_recorder_lib::commands
