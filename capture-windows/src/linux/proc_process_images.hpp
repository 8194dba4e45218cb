#pragma once

#include "process/process_images.hpp"

namespace recorder_capture_windows::linux {

// Processes through /proc: a process's image is the target of /proc/PID/exe.
class ProcProcessImages final : public process::ProcessImages {
public:
    // The executable a process was started from (a replaced file is still named by its old path); none when
    // the link cannot be read (the process is gone, belongs to another user, or lives in another pid
    // namespace).
    std::optional<std::string> image_path(std::uint32_t pid) const override;
    std::optional<std::string> own_image_path() const override;
    std::uint32_t own_pid() const override;
};

}  // namespace recorder_capture_windows::linux
