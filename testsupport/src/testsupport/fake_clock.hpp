#pragma once

#include <atomic>
#include <chrono>

#include "clock/clock.hpp"

namespace testsupport {

// A clock that moves only when told to; `sleep_for` advances it by the time slept. Thread-safe.
class FakeClock final : public recorder_core::Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(
                           std::chrono::seconds(1'800'000'000)));

    Instant now() const override;
    WallTime wall_now() const override;
    void sleep_for(std::chrono::nanoseconds duration) const override;

    void advance(std::chrono::nanoseconds duration) const;

private:
    mutable std::atomic<std::int64_t> offset_ns_{0};
    Instant base_;
    WallTime wall_base_;
};

}  // namespace testsupport
