#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace recorder_capture_windows::process {

// What the system tells about processes.
class ProcessImages {
public:
    virtual ~ProcessImages() = default;
    // The full path of the executable that process `pid` runs, as UTF-8 text; none when the process cannot
    // be looked at or its path cannot be read.
    virtual std::optional<std::string> image_path(std::uint32_t pid) const = 0;
    // The full path of this program's own executable; none when it cannot be had.
    virtual std::optional<std::string> own_image_path() const = 0;
    // This program's own process id.
    virtual std::uint32_t own_pid() const = 0;
};

}  // namespace recorder_capture_windows::process
