#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/api_error.hpp"

namespace recorder_core::recorder {

// "segments" / rec_id under the data folder.
std::filesystem::path segment_folder(const std::filesystem::path& data_dir, std::string_view rec_id);

// "segments" / rec_id / "seg-000.ext" (at least three digits).
std::filesystem::path segment_path(const std::filesystem::path& data_dir, std::string_view rec_id,
                                   std::uint32_t index, std::string_view extension);

// Entries of `folder` whose extension equals `extension` ignoring ASCII case, in segment order: files named
// "seg-N" by their number N (so seg-1000 follows seg-999), any others after them by name. A folder that does
// not exist holds none. A folder that cannot be read, or whose reading fails part way, is an error: a
// shorter list would have its caller join a part of the recording and delete the rest.
std::expected<std::vector<std::filesystem::path>, IoError> list_segments(const std::filesystem::path& folder,
                                                                          std::string_view extension);

// True when the folder holds an audio file of any kind we know ("ogg", "wav", "mp3", ...); errors as above.
std::expected<bool, IoError> has_foreign_segments(const std::filesystem::path& folder);

}  // namespace recorder_core::recorder
