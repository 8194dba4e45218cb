#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::commands {

// A value for the window: itself when present, null when absent.
template <class T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace norvexia_recorder_lib::commands
