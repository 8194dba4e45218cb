#include "lib/capture_platform.hpp"

#include "wasapi/wasapi_capture.hpp"

namespace recorder_capture_windows {

std::unique_ptr<recorder_audio::capture::CaptureBackend> new_capture_backend(const CapturePlatform& platform) {
    return std::make_unique<wasapi::WasapiCapture>(platform.audio_host);
}

}  // namespace recorder_capture_windows
