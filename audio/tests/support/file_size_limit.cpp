#include "support/file_size_limit.hpp"

#include <csignal>

namespace audio_test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    // Without this the process would be killed instead of the write failing with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

}  // namespace audio_test
