#include "linux/linux_signal_ports.hpp"

#include "linux/linux_registry_reader.hpp"
#include "linux/proc_process_images.hpp"
#include "linux/pulse_capture_sessions.hpp"
#include "linux/x11_window_enumerator.hpp"

namespace recorder_capture_windows::linux {

std::shared_ptr<const registry::RegistryReader> linux_registry() { return std::make_shared<LinuxRegistryReader>(); }

detector::SignalPorts linux_signal_ports() {
    registry::WatchPorts watch{linux_registry(), std::make_shared<PulseCaptureSessions>(),
                               std::make_shared<ProcProcessImages>(), recorder_core::system_clock(),
                               "nahrávací proudy výchozího vstupu PulseAudio"};
    return {std::move(watch), std::make_shared<X11WindowEnumerator>()};
}

}  // namespace recorder_capture_windows::linux
