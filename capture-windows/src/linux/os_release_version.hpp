#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/windows_version.hpp"

namespace recorder_capture_windows::linux {

// The system's version from os-release: the distribution's name as the display version and build 0, so no
// build is refused and the consent store is off.
class OsReleaseVersionReader final : public registry::VersionReader {
public:
    // The files tried in order; the standard pair by default.
    explicit OsReleaseVersionReader(std::vector<std::filesystem::path> files = {"/etc/os-release",
                                                                                "/usr/lib/os-release"});
    registry::WindowsVersion read_windows_version() const override;

private:
    std::vector<std::filesystem::path> files_;
};

// The display version of an os-release text: PRETTY_NAME, else NAME with VERSION, else NAME; empty when the
// text names nothing. Values are unquoted as the format's shell-like syntax says.
std::string os_release_display_version(std::string_view text);

}  // namespace recorder_capture_windows::linux
