#include "linux/linux_capture_platform.hpp"

#include "linux/linux_signal_ports.hpp"
#include "linux/os_release_version.hpp"
#include "linux/pulse_audio_host.hpp"

namespace recorder_capture_windows::linux {

std::shared_ptr<CapturePlatform> linux_capture_platform() {
    auto platform = std::make_shared<CapturePlatform>();
    platform->system_name = "Linux";
    platform->privacy = PrivacyModel::SoundServer;
    platform->audio_host = std::make_shared<PulseAudioHost>();
    platform->version_reader = std::make_shared<OsReleaseVersionReader>();
    platform->signals = linux_signal_ports();
    return platform;
}

}  // namespace recorder_capture_windows::linux
