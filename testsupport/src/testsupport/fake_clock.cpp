#include "testsupport/fake_clock.hpp"

namespace testsupport {

FakeClock::FakeClock(std::chrono::system_clock::time_point wall) : base_(Instant(std::chrono::hours(1))), wall_base_(wall) {}

recorder_core::Clock::Instant FakeClock::now() const {
    return base_ + std::chrono::nanoseconds(offset_ns_.load());
}

recorder_core::Clock::WallTime FakeClock::wall_now() const {
    return wall_base_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::nanoseconds(offset_ns_.load()));
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) const { advance(duration); }

void FakeClock::advance(std::chrono::nanoseconds duration) const { offset_ns_ += duration.count(); }

}  // namespace testsupport
