#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "capture/meeting_source.hpp"

namespace recorder_core::capture {

// A meeting source whose signal is whatever its shared slot holds; nothing in the program fills it.
class ManualMeetingSource final : public MeetingSource {
public:
    struct Slot {
        std::mutex mutex;
        std::optional<MeetingSignal> signal;
    };

    explicit ManualMeetingSource(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

    std::optional<MeetingSignal> poll() override {
        std::lock_guard lock(slot_->mutex);
        return slot_->signal;
    }

private:
    std::shared_ptr<Slot> slot_;
};

}  // namespace recorder_core::capture
