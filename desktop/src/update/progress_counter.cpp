#include "update/progress_counter.hpp"

namespace norvexia_recorder_lib::update {

std::optional<UpdateProgress> ProgressCounter::chunk(std::size_t length, std::optional<std::uint64_t> total) {
    received_ += length;
    const bool due = received_ - at_last_event_ >= PROGRESS_EVENT_STEP || (total && received_ == *total);
    if (!due) return std::nullopt;
    at_last_event_ = received_;
    return UpdateProgress{received_, total};
}

}  // namespace norvexia_recorder_lib::update
