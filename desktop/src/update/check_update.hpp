#pragma once

#include <optional>

#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "update/update.hpp"
#include "update/update_info.hpp"
#include "update/updater.hpp"
#include "version/server_version.hpp"

namespace norvexia_recorder_lib::update {

// The updater's settings from the build's configuration, for the running version and platform.
UpdaterConfig updater_config(shell::App& app);

// Asks the updater whether a newer version exists and keeps an installable one pending; when the updater
// cannot answer, falls back to the server's version endpoint (where `force` lifts its once-a-day limit),
// which can only announce a version for a manual download. Blocking; never fails. When neither answers, the
// problem names the server's failure (the updater's is logged).
UpdateCheckOutcome check_update(shell::App& app, version::Force force);

// Replaces the pending update, releasing the one held before.
void store_pending_update(state::AppState& state, std::optional<Update> value);

// What the window is told of an update the updater found: notes only when not blank, no download page.
UpdateInfo installable_info(const Update& update);

}  // namespace norvexia_recorder_lib::update
