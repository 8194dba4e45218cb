#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capture/capture_backend.hpp"
#include "clock/clock.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace norvexia_recorder_lib::commands {

// What a command gives: its reply written as JSON text, or the Czech text that the call is rejected with.
using Reply = std::expected<std::string, std::string>;

// The blocking body of a command, run on the blocking pool.
using Work = std::move_only_function<Reply()>;

// A capture backend of its own for a recording made beside the recorder, or the capture layer's text for
// the user when there can be none.
using CaptureBackendFactory =
    std::function<std::expected<std::unique_ptr<recorder_audio::capture::CaptureBackend>, std::string>(state::AppState&)>;

// The platform's capture backend for the state's capture layer.
std::expected<std::unique_ptr<recorder_audio::capture::CaptureBackend>, std::string> platform_capture_backend(
    state::AppState& state);

// What the command layer keeps for itself across calls.
struct CommandContext {
    // Time of the test recording's loop.
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
    CaptureBackendFactory new_capture_backend = platform_capture_backend;
    // One retry at a time: two retries of one row must not both rebuild its file.
    std::mutex retry_mutex;
    // One test recording at a time: a second one would delete the file the first one writes.
    std::atomic<bool> test_recording_running{false};
};

// One call as a command sees it.
struct Call {
    shell::App& app;
    std::string_view command;
    const nlohmann::json& args;
    const std::shared_ptr<CommandContext>& context;
};

// The stored application state, or the shell's refusal naming the command.
std::expected<std::shared_ptr<state::AppState>, std::string> required_state(const Call& call);

// A JSON value written as the reply text.
std::string reply_text(const nlohmann::ordered_json& value);

// The reply of a command that answers null.
inline constexpr const char* kNullReply = "null";

// The rejection when a command's work ended abnormally.
std::string unfinished(std::string_view description);

}  // namespace norvexia_recorder_lib::commands
