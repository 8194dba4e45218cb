#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "detector/meeting_detector.hpp"
#include "registry/consent_store_watch.hpp"
#include "registry/windows_version.hpp"
#include "winwindows/window_enumerator.hpp"

namespace recorder_capture_windows::detector {

// What the meeting signals read the system through: the watcher's ports and the desktop's windows.
struct SignalPorts {
    registry::WatchPorts watch;
    std::shared_ptr<winwindows::WindowEnumerator> windows;
};

// The meeting half of the capture layer's start: starts the microphone-use watcher with a copy of
// `version`, makes the window lister with the program's own process id, and the meeting detector over both
// and `assume_mic_in_use`. Fails only when the watcher thread cannot be started, and then leaves nothing
// running.
std::expected<std::unique_ptr<MeetingDetector>, std::string> start_meeting_detector(
    const registry::WindowsVersion& version, SignalPorts ports,
    std::shared_ptr<const std::atomic<bool>> assume_mic_in_use);

}  // namespace recorder_capture_windows::detector
