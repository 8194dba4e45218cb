#pragma once

#include <optional>
#include <string_view>

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// `permissions_status` (`probe`): the permission checklist, read afresh. Nothing is measured, so `probe`
// changes nothing.
std::expected<Work, std::string> permissions_status(const Call& call);
// `request_permissions` (`key`): this system has no permission a program can ask for; the checklist again.
std::expected<Work, std::string> request_permissions(const Call& call);
// `open_privacy_settings` (`key`): opens the system's settings page for "microphone" or "devices"; a sound
// server has no such page.
std::expected<Work, std::string> open_privacy_settings(const Call& call);

// The address of the settings page for a row's key (exact, case-sensitive); none for any other key.
std::optional<std::string_view> privacy_settings_address(std::string_view key);

}  // namespace norvexia_recorder_lib::commands
