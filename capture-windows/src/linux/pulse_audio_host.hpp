#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "linux/pulse_connection.hpp"
#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::linux {

// The audio device layer on PulseAudio (also PipeWire's PulseAudio server): the default source is the
// microphone (a monitor source is none), the default sink's monitor is the loopback of the system sound,
// and a playback stream on the default sink is the silent output. The streams share one connection, and so
// one libpulse thread, while any of them (or a device found for them) lives: the streams of a capture run
// wake one thread, not one each. With the last of them the connection goes, and the next look-up opens a
// new one, so a server that went away and came back is simply found again.
class PulseAudioHost final : public wasapi::AudioHost {
public:
    explicit PulseAudioHost(std::string client_name = "Norvexia Recorder");

    std::expected<std::string, wasapi::AudioError> sound_server() override;
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_input_device() override;
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_output_device() override;
    std::string capture_mode() const override { return "PulseAudio sink monitor"; }

private:
    enum class Role { Input, Output };
    std::expected<std::unique_ptr<wasapi::AudioDevice>, wasapi::AudioError> default_device(Role role);
    // The connection the live streams share, or a new one when none lives or the server ended it.
    std::expected<std::shared_ptr<PulseConnection>, wasapi::AudioError> connection();

    std::string client_name_;
    std::mutex lock_;
    std::weak_ptr<PulseConnection> shared_;
};

// The configuration PulseAudio mixes a device's sound in: the device's channels and rate, and its sample
// format where the capture takes it; other formats are offered as 32-bit float, which the server converts
// to without loss.
wasapi::StreamConfig pulse_default_config(const PulseDeviceInfo& device);

}  // namespace recorder_capture_windows::linux
