#include "clock/clock.hpp"

#include <thread>

namespace recorder_core {

namespace {

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) const override { std::this_thread::sleep_for(duration); }
    bool wait_for(std::chrono::nanoseconds duration, const StopSignal& stop) const override {
        return stop.wait_for(duration);
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

std::int64_t elapsed_ms(Clock::Instant from, Clock::Instant to) {
    if (to < from) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::int64_t unix_ms(Clock::WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

std::int64_t unix_s(Clock::WallTime t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

}  // namespace recorder_core
