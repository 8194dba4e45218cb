#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "update/update_error.hpp"

namespace norvexia_recorder_lib::update {

// Puts `package` in place of the program file: written to a new file beside it, synced, given the
// program's mode bits, then renamed over it, so that the program is either the old file or the whole new
// one. The bytes are the ones in memory that were verified; nothing is read back from disk.
std::expected<void, UpdateError> replace_program(std::span<const std::uint8_t> package,
                                                 const std::filesystem::path& program);

}  // namespace norvexia_recorder_lib::update
