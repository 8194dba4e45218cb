#pragma once

#include <memory>

#include "detector/meeting_signals.hpp"
#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::linux {

// This system's registry: none.
std::shared_ptr<const registry::RegistryReader> linux_registry();

// The meeting signals' ports on this system: no consent store, so the watcher follows the recording streams
// of the sound server's default source; processes through /proc; the windows of the X display in DISPLAY.
detector::SignalPorts linux_signal_ports();

}  // namespace recorder_capture_windows::linux
