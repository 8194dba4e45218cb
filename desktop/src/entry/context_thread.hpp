#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "config/app_context.hpp"

namespace norvexia_recorder_lib::entry {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextFailure {
    enum class Kind { ThreadNotCreated, BuilderFailed };
    Kind kind;
    std::string message;
};

// Builds the application context; the failure says why it cannot be built.
using ContextBuilder = std::function<std::expected<config::AppContext, std::string>()>;

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it. A builder that fails, or
// throws, is a `BuilderFailed` with its reason.
std::expected<config::AppContext, ContextFailure> build_context_on_own_thread(ContextBuilder builder);

}  // namespace norvexia_recorder_lib::entry
