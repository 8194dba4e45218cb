#pragma once

#include <cstdint>
#include <optional>

#include "commands/command.hpp"

namespace norvexia_recorder_lib::commands {

inline constexpr std::int64_t kDefaultListLimit = 20;
inline constexpr std::int64_t kMaxListLimit = 200;

// How many rows a list asks for: 20 when not given, else the value within 1..200.
std::int64_t list_limit(std::optional<std::int64_t> requested);

// `list_recordings` (`limit`): the newest rows, newest first.
std::expected<Work, std::string> list_recordings(const Call& call);

// `retry_recording` (`recId`): sends a failed recording again, rebuilding its file from the segments when
// it has none; a queued one is only made due now. Rows in any other state are refused: the uploader or the
// recorder is still working on them, or the server has them already.
std::expected<Work, std::string> retry_recording(const Call& call);

}  // namespace norvexia_recorder_lib::commands
