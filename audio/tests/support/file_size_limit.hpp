#pragma once

#include <cstdint>

#include <sys/resource.h>

namespace audio_test {

// Makes every file write of this process fail past `bytes` (as a full disk would), until destroyed.
// Each test runs in a process of its own, so the limit reaches no other test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

}  // namespace audio_test
