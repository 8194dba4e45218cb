#pragma once

#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::windows {

// The audio device layer on WASAPI: the default endpoints of the console role from IMMDeviceEnumerator,
// names from the endpoint's property store (friendly name, else device description), configurations from
// the shared mix format, capture streams (loopback on an output endpoint) and render streams in shared
// mode. Every call joins its thread to COM's multithreaded apartment first.
class WasapiAudioHost final : public wasapi::AudioHost {
public:
    std::expected<std::string, wasapi::AudioError> sound_server() override;
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_input_device() override;
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_output_device() override;
    std::string capture_mode() const override { return "WASAPI endpoint loopback"; }

private:
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_device(bool output);
};

}  // namespace recorder_capture_windows::windows
