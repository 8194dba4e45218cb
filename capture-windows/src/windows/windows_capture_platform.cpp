#include "windows/windows_capture_platform.hpp"

#include "windows/wasapi_audio_host.hpp"
#include "windows/wasapi_capture_sessions.hpp"
#include "windows/win32_process_images.hpp"
#include "windows/win32_registry_reader.hpp"
#include "windows/win32_window_enumerator.hpp"

namespace recorder_capture_windows::windows {

std::shared_ptr<CapturePlatform> windows_capture_platform() {
    auto registry = std::make_shared<Win32RegistryReader>();
    auto platform = std::make_shared<CapturePlatform>();
    platform->system_name = "Windows";
    platform->privacy = PrivacyModel::ConsentStore;
    platform->audio_host = std::make_shared<WasapiAudioHost>();
    platform->version_reader = std::make_shared<registry::RegistryVersionReader>(registry);
    registry::WatchPorts watch{registry, std::make_shared<WasapiCaptureSessions>(),
                               std::make_shared<Win32ProcessImages>(), recorder_core::system_clock(), "ConsentStore"};
    platform->signals = {std::move(watch), std::make_shared<Win32WindowEnumerator>()};
    return platform;
}

}  // namespace recorder_capture_windows::windows
