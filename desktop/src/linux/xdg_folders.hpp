#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/folders.hpp"

namespace norvexia_recorder_lib::linux {

// The per-user folders after the XDG base directories: data in $XDG_DATA_HOME/<identifier>, logs in
// $XDG_STATE_HOME/<identifier>/logs, runtime files in $XDG_RUNTIME_DIR/<identifier> (each with the XDG
// default when the variable is unset or not absolute). Fails when a folder cannot be named (no HOME) or
// the runtime folder cannot be made; the log folder is made when it can be, the data folder is left to
// the set-up.
std::expected<shell::Folders, std::string> xdg_folders(std::string_view identifier);

// Creates `path` (and missing parents) and makes the last component private to the user (0700): an
// existing one must be a folder of this user. The failure is the reason alone, without the path.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path);

}  // namespace norvexia_recorder_lib::linux
