#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <functional>
#include <memory>
#include <thread>

#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace norvexia_recorder_lib::update {

// The pause between two checks of the notifier.
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{86'400};

struct NotifierOptions {
    // Sleeps the pause between two cycles, in one piece.
    std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds pause) {
        std::this_thread::sleep_for(pause);
    };
};

// The update notifier's thread body: a check at once and then once a day until the program quits; a
// newer version is logged, announced once per version by a desktop notification, and every result goes
// to the window as "update-available".
void run_update_notifier(shell::App& app, const NotifierOptions& options = {});

// Starts the notifier on a thread of its own. It counts among the set-up's worker threads while it
// checks, not while it sleeps, so that the program's end never waits for its day-long pause. Fails when
// the system refuses the thread.
std::expected<void, std::string> start_update_notifier(shell::App& app, const std::shared_ptr<state::AppState>& state);

}  // namespace norvexia_recorder_lib::update
