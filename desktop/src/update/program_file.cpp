#include "update/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "logging/log.hpp"
#include "util/durable_file.hpp"

namespace norvexia_recorder_lib::update {

namespace {

UpdateError file_error(const std::string& what, int err) {
    const auto kind = err == EACCES || err == EPERM ? UpdateErrorKind::PermissionDenied : UpdateErrorKind::Other;
    return UpdateError{kind, what + ": " + std::strerror(err)};
}

// The new file beside the program until it is renamed over it; removed if that never happens.
class NewFile {
public:
    explicit NewFile(std::string path_template) : path_(std::move(path_template)) {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) path_.clear();
    }
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed;
    }
    void renamed() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::expected<void, UpdateError> replace_program(std::span<const std::uint8_t> package,
                                                 const std::filesystem::path& program) {
    struct stat current {};
    if (::stat(program.c_str(), &current) != 0) return std::unexpected(file_error(program.string(), errno));

    NewFile file((program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string());
    if (file.fd() < 0) return std::unexpected(file_error(program.parent_path().string(), errno));
    if (::fchmod(file.fd(), current.st_mode & 07777) != 0) return std::unexpected(file_error(file.path(), errno));
    std::size_t written = 0;
    while (written < package.size()) {
        const ssize_t n = ::write(file.fd(), package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(file_error(file.path(), errno));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd()) != 0) return std::unexpected(file_error(file.path(), errno));
    if (file.close() != 0) return std::unexpected(file_error(file.path(), errno));
    if (::rename(file.path().c_str(), program.c_str()) != 0) return std::unexpected(file_error(program.string(), errno));
    file.renamed();
    // The new program is in place; a folder that cannot be synced only risks the old one after a power cut.
    if (auto durable = recorder_core::make_durable(program); !durable) {
        recorder_core::logging::logger("norvexia_recorder_lib::update")
            ->warn("složku programu nelze uložit na disk: {}", durable.error().text());
    }
    return {};
}

}  // namespace norvexia_recorder_lib::update
