#pragma once

#include <expected>
#include <memory>

#include "wasapi/audio_host.hpp"

struct IMMDevice;

namespace recorder_capture_windows::windows {

// A shared-mode WASAPI stream on an endpoint, with a thread of its own that the endpoint's buffer event
// wakes (and a short time-out, since a loopback stream on older systems is never signalled): a capture
// stream hands every packet to its data callback (silence where the endpoint flags a packet silent), a
// render stream has its data callback fill all free room of the endpoint's buffer. Nothing runs before
// `play`. A change of the system's default input or output device reaches the error callback as
// RouteChanged; an endpoint that goes away ends the stream with one DeviceLost error, any other failure
// of the running stream with one Backend error.

// Captures from `device`; on an output endpoint that is loopback capture of what it plays.
std::expected<std::unique_ptr<wasapi::AudioStream>, wasapi::AudioError> open_capture_stream(
    IMMDevice& device, bool loopback, const wasapi::StreamConfig& config, wasapi::InputCallback data,
    wasapi::ErrorCallback error);

// Renders into the output endpoint `device`.
std::expected<std::unique_ptr<wasapi::AudioStream>, wasapi::AudioError> open_render_stream(
    IMMDevice& device, const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error);

}  // namespace recorder_capture_windows::windows
