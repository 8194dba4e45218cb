#pragma once

#include <cstdint>
#include <string_view>

#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::windows {

// The audio layer's error for a failed call: "IAudioClient::Initialize: message (0x88890008)". A device
// that went away or was not found is DeviceLost, a format the endpoint refuses UnsupportedConfiguration,
// anything else Backend.
wasapi::AudioError wasapi_error(std::string_view call, std::int32_t hresult);

}  // namespace recorder_capture_windows::windows
