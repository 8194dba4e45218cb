#pragma once

#include <cstddef>

namespace audio_test {

// Counts the memory allocations that the calling thread makes while this object lives. In a build with
// AddressSanitizer every allocation is seen (malloc and operator new, C libraries included); in other builds
// the allocations through operator new.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
};

}  // namespace audio_test
