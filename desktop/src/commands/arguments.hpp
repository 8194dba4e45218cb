#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

// A command's named argument, read by its camel-case key and its JSON type. A required argument must be
// present with its type; an optional one may also be absent or null. Integers must be JSON integers in
// range (5.0 is no integer). The error is the shell's text naming the command and the key; the command's
// work then does not run. Keys a command does not name are not looked at.
std::expected<std::string, std::string> required_string(const Call& call, std::string_view key);
std::expected<bool, std::string> required_bool(const Call& call, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool(const Call& call, std::string_view key);
std::expected<std::optional<std::int64_t>, std::string> optional_int64(const Call& call, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_uint64(const Call& call, std::string_view key);

}  // namespace norvexia_recorder_lib::commands
