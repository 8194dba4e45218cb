#include "linux/proc_process_images.hpp"

#include <unistd.h>

#include <string>

#include "api/text.hpp"

namespace recorder_capture_windows::linux {

namespace {

std::optional<std::string> read_exe_link(const std::string& link) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    // The kernel marks an executable that was replaced or removed since the start (a browser updated while
    // it runs); the process still is that program.
    constexpr std::string_view DELETED = " (deleted)";
    if (target.ends_with(DELETED)) target.resize(target.size() - DELETED.size());
    return recorder_core::api::replace_invalid_utf8(target);
}

}  // namespace

std::optional<std::string> ProcProcessImages::image_path(std::uint32_t pid) const {
    if (pid == 0) return std::nullopt;
    return read_exe_link("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::string> ProcProcessImages::own_image_path() const { return read_exe_link("/proc/self/exe"); }

std::uint32_t ProcProcessImages::own_pid() const { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace recorder_capture_windows::linux
