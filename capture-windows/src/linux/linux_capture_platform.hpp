#pragma once

#include <memory>

#include "lib/capture_platform.hpp"

namespace recorder_capture_windows::linux {

// The capture platform of this machine: PulseAudio for the sound, os-release for the version.
std::shared_ptr<CapturePlatform> linux_capture_platform();

}  // namespace recorder_capture_windows::linux
