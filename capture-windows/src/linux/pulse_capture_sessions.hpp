#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "linux/pulse_connection.hpp"
#include "sessions/capture_sessions.hpp"

namespace recorder_capture_windows::linux {


// The capture sessions of the default input, from the sound server (PulseAudio, or PipeWire's PulseAudio
// server): the recording streams (source outputs) on the default source, each with the process id its
// client declares; a corked (paused) stream is inactive. The list is kept from the server's change
// events: the server is asked again only after a stream, a source or the default source changed. A lost
// connection is opened again at the next call.
class PulseCaptureSessions final : public sessions::CaptureSessions, private PulseListener {
public:
    PulseCaptureSessions();
    ~PulseCaptureSessions() override;
    PulseCaptureSessions(const PulseCaptureSessions&) = delete;
    PulseCaptureSessions& operator=(const PulseCaptureSessions&) = delete;

    std::expected<std::vector<sessions::CaptureSession>, sessions::SessionError> default_capture_sessions() override;

private:
    std::expected<std::vector<sessions::CaptureSession>, std::string> list_sessions();
    void server_event(pa_subscription_event_type_t type, std::uint32_t index) override;

    // Set by the server's events on the connection's thread, taken by the next call.
    std::atomic<bool> changed_{true};
    std::optional<std::vector<sessions::CaptureSession>> sessions_;
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace recorder_capture_windows::linux
