#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "shell/app.hpp"
#include "update/package_download.hpp"

namespace norvexia_recorder_lib::update {

// Installs the pending update on the user's word: refuses while another installation runs, while the
// program quits, while a recording is open or being encoded, or when nothing is pending; otherwise
// downloads the package with "update-progress" events, verifies its signature, puts it in place of the
// program and has the main thread restart into it. A restart that happens ends the process before this
// returns; a new program that cannot be started is replaced by the previous one again, and one that is not
// tried (the program quits) is the restart text. Blocking, and never on the main thread, which it waits for.
// The error is the Czech text for the user.
std::expected<void, std::string> install_update(shell::App& app, const DownloadLimits& limits = {});

}  // namespace norvexia_recorder_lib::update
