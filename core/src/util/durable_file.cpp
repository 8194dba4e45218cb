#include "util/durable_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace recorder_core {

namespace {

std::expected<void, IoError> sync_path(const std::filesystem::path& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) return std::unexpected(IoError::from_errno(err));
    return {};
}

}  // namespace

std::expected<void, IoError> make_durable(const std::filesystem::path& file) {
    if (auto ok = sync_path(file, 0); !ok) return ok;
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return sync_path(folder, O_DIRECTORY);
}

}  // namespace recorder_core
