#include "oggopus/buffered_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace recorder_audio::oggopus {

using recorder_core::IoError;

std::expected<BufferedFile, IoError> BufferedFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return BufferedFile(fd);
}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
    if (this != &other) {
        close_fd();
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

BufferedFile::~BufferedFile() { close_fd(); }

void BufferedFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<void, IoError> BufferedFile::write(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const std::size_t room = BUFFER_SIZE - buffer_.size();
        const std::size_t n = std::min(room, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (buffer_.size() == BUFFER_SIZE) {
            if (auto ok = flush(); !ok) return ok;
        }
    }
    return {};
}

std::expected<void, IoError> BufferedFile::flush() {
    if (fd_ < 0) return std::unexpected(IoError::from_errno(EBADF));
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            buffer_.clear();
            return std::unexpected(IoError::from_errno(err));
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return {};
}

void BufferedFile::sync_to_disk() {
    if (fd_ >= 0) (void)::fsync(fd_);
}

}  // namespace recorder_audio::oggopus
