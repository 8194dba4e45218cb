#pragma once

#include <memory>

#include "lib/capture_platform.hpp"

namespace recorder_capture_windows::windows {

// The capture platform of Windows: WASAPI for the sound, the registry's CurrentVersion key for the version,
// the microphone consent store (with the audio sessions of the default capture device as its fall-back),
// the desktop's windows and the processes' image paths for the meeting signals.
std::shared_ptr<CapturePlatform> windows_capture_platform();

}  // namespace recorder_capture_windows::windows
