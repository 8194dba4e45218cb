#pragma once

#include "process/process_images.hpp"

namespace recorder_capture_windows::windows {

// Processes through OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION (which a standard user gets for
// other users' processes too) and QueryFullProcessImageNameW into 260 units; a longer path is none.
class Win32ProcessImages final : public process::ProcessImages {
public:
    std::optional<std::string> image_path(std::uint32_t pid) const override;
    std::optional<std::string> own_image_path() const override;
    std::uint32_t own_pid() const override;
};

}  // namespace recorder_capture_windows::windows
