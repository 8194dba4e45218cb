#pragma once

#include <chrono>
#include <memory>

#include "threads/stop_signal.hpp"

namespace recorder_core {

// Time as the program sees it; tests replace it to run hours of clock in milliseconds.
class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic instant, for lengths of stretches and waits.
    virtual Instant now() const = 0;
    // Wall-clock time, for timestamps stored in the queue.
    virtual WallTime wall_now() const = 0;
    // Waits for the given time (a fake clock advances itself instead).
    virtual void sleep_for(std::chrono::nanoseconds duration) const = 0;
    // Waits for the given time or until `stop` is raised, whichever comes first; gives whether it is raised.
    // A clock that only pretends to wait sleeps the whole time and then looks at the flag.
    virtual bool wait_for(std::chrono::nanoseconds duration, const StopSignal& stop) const {
        if (stop.raised()) return true;
        sleep_for(duration);
        return stop.raised();
    }
};

// The real clocks of the machine.
std::shared_ptr<const Clock> system_clock();

// Whole milliseconds from `from` to `to` (seconds * 1000 + nanoseconds / 1,000,000); 0 when `to` is earlier.
std::int64_t elapsed_ms(Clock::Instant from, Clock::Instant to);

// Unix milliseconds and seconds of a wall time; 0 before 1970.
std::int64_t unix_ms(Clock::WallTime t);
std::int64_t unix_s(Clock::WallTime t);

}  // namespace recorder_core
