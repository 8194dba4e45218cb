#pragma once

#include "sessions/capture_sessions.hpp"

namespace recorder_capture_windows::windows {

// The audio sessions of the default capture endpoint (console role) through IAudioSessionManager2, each with
// its state and process id (IAudioSessionControl2). Every call joins its thread to COM's multithreaded
// apartment, and every interface it obtains is released before it returns.
class WasapiCaptureSessions final : public sessions::CaptureSessions {
public:
    std::expected<std::vector<sessions::CaptureSession>, sessions::SessionError> default_capture_sessions() override;
};

}  // namespace recorder_capture_windows::windows
