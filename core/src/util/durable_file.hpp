#pragma once

#include <expected>
#include <filesystem>

#include "error/api_error.hpp"

namespace recorder_core {

// Forces a finished file and its folder entry to the disk. Whoever deletes the data the file was made from
// calls this first, so a power cut cannot leave only a half-written copy behind.
std::expected<void, IoError> make_durable(const std::filesystem::path& file);

}  // namespace recorder_core
