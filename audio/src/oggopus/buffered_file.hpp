#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "error/api_error.hpp"

namespace recorder_audio::oggopus {

// A file opened for writing (created or truncated) behind a fixed 8192-byte buffer.
class BufferedFile {
public:
    static constexpr std::size_t BUFFER_SIZE = 8192;

    static std::expected<BufferedFile, recorder_core::IoError> create(const std::filesystem::path& path);
    BufferedFile(BufferedFile&& other) noexcept;
    BufferedFile& operator=(BufferedFile&& other) noexcept;
    ~BufferedFile();

    std::expected<void, recorder_core::IoError> write(std::span<const unsigned char> bytes);
    // Hands the buffered bytes to the operating system. After a failure they are gone: writing them again
    // later would put a page behind a torn one.
    std::expected<void, recorder_core::IoError> flush();
    // Asks the operating system to put the file on disk; its failure changes nothing for us.
    void sync_to_disk();

private:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(BUFFER_SIZE); }
    void close_fd();

    int fd_ = -1;
    std::vector<unsigned char> buffer_;
};

}  // namespace recorder_audio::oggopus
