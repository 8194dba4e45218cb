#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "update/update_info.hpp"

namespace norvexia_recorder_lib::update {

// The growth of the download between two "update-progress" events.
inline constexpr std::uint64_t PROGRESS_EVENT_STEP = 262'144;

// Counts a download's chunks and thins them into progress events: one each time at least
// PROGRESS_EVENT_STEP bytes arrived since the last, and one when the announced length is reached.
class ProgressCounter {
public:
    // The progress to report after this chunk, when an event is due.
    std::optional<UpdateProgress> chunk(std::size_t length, std::optional<std::uint64_t> total);

private:
    std::uint64_t received_ = 0;
    std::uint64_t at_last_event_ = 0;
};

}  // namespace norvexia_recorder_lib::update
