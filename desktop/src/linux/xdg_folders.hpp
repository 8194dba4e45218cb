#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/folders.hpp"

namespace norvexia_recorder_lib::linux {

// The per-user folders after the XDG base directories: data in $XDG_DATA_HOME/<identifier>, logs in
// $XDG_STATE_HOME/<identifier>/logs, runtime files in $XDG_RUNTIME_DIR/<identifier> (each with the XDG
// default when the variable is unset or not absolute). The folders of the program are created 0700; an
// existing one must belong to the user and is made 0700.
std::expected<shell::Folders, std::string> xdg_folders(std::string_view identifier);

// Creates `path` (and missing parents) and makes the last component private to the user.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path);

}  // namespace norvexia_recorder_lib::linux
