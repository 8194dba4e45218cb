#include "threads/stop_signal.hpp"

namespace recorder_core {

void StopSignal::raise() {
    {
        // Taken so that a waiter between its look at the flag and its sleep cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        raised_.store(true);
    }
    woken_.notify_all();
}

bool StopSignal::wait_for(std::chrono::nanoseconds duration) const {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, duration, [this] { return raised_.load(); });
}

}  // namespace recorder_core
