#include "commands/arguments.hpp"

#include <limits>

#include <fmt/format.h>

#include "shell/shell_texts.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

std::string bad_argument(const Call& call, std::string_view key) {
    return fmt::format(fmt::runtime(shell::texts::kBadArgument), call.command, key);
}

// The argument's value, or null when the key is absent.
const nlohmann::json* find(const Call& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

bool absent(const nlohmann::json* value) { return value == nullptr || value->is_null(); }

}  // namespace

std::expected<std::string, std::string> required_string(const Call& call, std::string_view key) {
    const auto* value = find(call, key);
    if (!value || !value->is_string()) return std::unexpected(bad_argument(call, key));
    return value->get<std::string>();
}

std::expected<bool, std::string> required_bool(const Call& call, std::string_view key) {
    const auto* value = find(call, key);
    if (!value || !value->is_boolean()) return std::unexpected(bad_argument(call, key));
    return value->get<bool>();
}

std::expected<std::optional<bool>, std::string> optional_bool(const Call& call, std::string_view key) {
    const auto* value = find(call, key);
    if (absent(value)) return std::optional<bool>();
    if (!value->is_boolean()) return std::unexpected(bad_argument(call, key));
    return value->get<bool>();
}

std::expected<std::optional<std::int64_t>, std::string> optional_int64(const Call& call, std::string_view key) {
    const auto* value = find(call, key);
    if (absent(value)) return std::optional<std::int64_t>();
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    return std::unexpected(bad_argument(call, key));
}

std::expected<std::optional<std::uint64_t>, std::string> optional_uint64(const Call& call, std::string_view key) {
    const auto* value = find(call, key);
    if (absent(value)) return std::optional<std::uint64_t>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::unexpected(bad_argument(call, key));
}

}  // namespace norvexia_recorder_lib::commands
