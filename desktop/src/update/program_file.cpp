#include "update/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "update/update_log.hpp"
#include "util/durable_file.hpp"

namespace norvexia_recorder_lib::update {

namespace {

UpdateError file_error(const std::string& what, int err) {
    const auto kind = err == EACCES || err == EPERM ? UpdateErrorKind::PermissionDenied : UpdateErrorKind::Other;
    return UpdateError{kind, what + ": " + std::strerror(err)};
}

// The new program's file, written beside the program. On file systems that have them it is an unnamed file
// until the moment it is renamed over the program, so a process that ends meanwhile, however it ends,
// leaves nothing behind; elsewhere it is a named file that is removed if the rename never happens.
class NewFile {
public:
    explicit NewFile(const std::filesystem::path& program) : folder_(program.parent_path()) {
        name_ = (folder_ / ("." + program.filename().string() + ".update-XXXXXX")).string();
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        // No unnamed files here (the file system or the kernel lacks them): a named one instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
        fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
        named_ = fd_ >= 0;
    }
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (named_) ::unlink(name_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    // What a failure names: the folder, since the file itself may have no name yet.
    std::string where() const { return named_ ? name_ : folder_.string(); }
    // Closes the written file and puts it in place of `program` in one step.
    std::expected<void, UpdateError> rename_over(const std::filesystem::path& program) {
        if (!named_) {
            // An unnamed file gets its name only now, right before the rename, through its descriptor.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            while (true) {
                std::string candidate = name_;
                const int probe = ::mkstemp(candidate.data());
                if (probe < 0) return std::unexpected(file_error(folder_.string(), errno));
                ::close(probe);
                ::unlink(candidate.c_str());
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    name_ = std::move(candidate);
                    named_ = true;
                    break;
                }
                if (errno != EEXIST) return std::unexpected(file_error(folder_.string(), errno));
            }
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return std::unexpected(file_error(name_, errno));
        if (::rename(name_.c_str(), program.c_str()) != 0) return std::unexpected(file_error(program.string(), errno));
        named_ = false;
        return {};
    }

private:
    std::filesystem::path folder_;
    std::string name_;
    int fd_ = -1;
    bool named_ = false;
};

// The second name of the previous program: one per program file, so a name left by an installation that
// ended before its restart is taken over by the next one instead of piling up.
std::filesystem::path kept_name(const std::filesystem::path& program) {
    return program.parent_path() / ("." + program.filename().string() + ".previous");
}

std::expected<PreviousProgram, UpdateError> keep_previous(const std::filesystem::path& program) {
    const auto kept = kept_name(program);
    if (::link(program.c_str(), kept.c_str()) != 0) {
        if (errno != EEXIST) return std::unexpected(file_error(kept.string(), errno));
        if (::unlink(kept.c_str()) != 0) return std::unexpected(file_error(kept.string(), errno));
        if (::link(program.c_str(), kept.c_str()) != 0) return std::unexpected(file_error(kept.string(), errno));
    }
    return PreviousProgram(program, kept);
}

void make_folder_durable(const std::filesystem::path& program) {
    // The file is in place either way; a folder that cannot be synced only risks it after a power cut.
    if (auto durable = recorder_core::make_durable(program); !durable) {
        log()->warn("složku programu nelze uložit na disk: {}", durable.error().text());
    }
}

}  // namespace

std::expected<void, UpdateError> PreviousProgram::restore() {
    if (kept_.empty()) return std::unexpected(UpdateError{UpdateErrorKind::Other, "the previous program is not kept"});
    // Never removed after this: if it cannot be put back it is the only copy of the program left.
    const auto kept = std::exchange(kept_, {});
    if (::rename(kept.c_str(), program_.c_str()) != 0) return std::unexpected(file_error(kept.string(), errno));
    make_folder_durable(program_);
    return {};
}

void PreviousProgram::discard() {
    if (kept_.empty()) return;
    const auto kept = std::exchange(kept_, {});
    if (::unlink(kept.c_str()) != 0 && errno != ENOENT) {
        log()->warn("předchozí verzi programu nelze smazat: {}: {}", kept.string(), std::strerror(errno));
    }
}

std::expected<PreviousProgram, UpdateError> replace_program(std::span<const std::uint8_t> package,
                                                            const std::filesystem::path& program) {
    struct stat current {};
    if (::stat(program.c_str(), &current) != 0) return std::unexpected(file_error(program.string(), errno));

    NewFile file(program);
    if (file.fd() < 0) return std::unexpected(file_error(program.parent_path().string(), errno));
    if (::fchmod(file.fd(), current.st_mode & 07777) != 0) return std::unexpected(file_error(file.where(), errno));
    std::size_t written = 0;
    while (written < package.size()) {
        const ssize_t n = ::write(file.fd(), package.data() + written, package.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(file_error(file.where(), errno));
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd()) != 0) return std::unexpected(file_error(file.where(), errno));
    // Dropped on any failure from here, which removes the second name again.
    auto previous = keep_previous(program);
    if (!previous) return previous;
    if (auto placed = file.rename_over(program); !placed) return std::unexpected(placed.error());
    make_folder_durable(program);
    return previous;
}

}  // namespace norvexia_recorder_lib::update
