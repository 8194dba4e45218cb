#pragma once

#include <cstddef>

namespace pulse_test {

// What the read and write callbacks of this program's PulseAudio streams did while a watch lived.
struct CallbackAllocations {
    std::size_t read_calls = 0;
    std::size_t write_calls = 0;
    // Allocations made by the program's own code inside those calls, on libpulse's thread; what the
    // library allocates inside its own functions that the callbacks call is not counted.
    std::size_t allocations = 0;
};

// Counts, while it lives, the allocations of the stream callbacks. The test program stands between the
// capture code and libpulse: every read or write callback that a stream sets is wrapped, and the library
// functions that a callback calls pause the count until they return. One watch at a time.
class CallbackAllocationWatch {
public:
    CallbackAllocationWatch();
    ~CallbackAllocationWatch();
    CallbackAllocationWatch(const CallbackAllocationWatch&) = delete;
    CallbackAllocationWatch& operator=(const CallbackAllocationWatch&) = delete;

    // What the callbacks did so far.
    CallbackAllocations seen() const;
};

}  // namespace pulse_test
