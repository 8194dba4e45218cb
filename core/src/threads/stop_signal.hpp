#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace recorder_core {

// A flag that one thread raises to end another thread's wait at once: the waiting thread sleeps in the
// kernel until its deadline or the flag, instead of waking in short slices to look at it. Never lowered.
class StopSignal {
public:
    // Sets the flag and wakes every wait on it.
    void raise();
    bool raised() const { return raised_.load(); }
    // Waits at most `duration` for the flag; gives whether it is raised.
    bool wait_for(std::chrono::nanoseconds duration) const;

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable woken_;
};

}  // namespace recorder_core
