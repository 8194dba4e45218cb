#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace recorder_capture_windows::sessions {

enum class SessionState { Inactive, Active, Expired };

// One audio session (one client stream) of the default capture device.
struct CaptureSession {
    SessionState state = SessionState::Inactive;
    // 0 when the session does not say.
    std::uint32_t process_id = 0;

    bool operator==(const CaptureSession&) const = default;
};

// Why the sessions could not be listed: the system's description of the failure and its code, when it gave
// them.
struct SessionError {
    std::optional<std::string> description;
    std::optional<std::uint32_t> code;
};

// "description (0x89ABCDEF)"; the code alone when there is no description, the description alone when there
// is no code.
std::string describe(const SessionError& error);

// The audio sessions of the default capture device.
class CaptureSessions {
public:
    virtual ~CaptureSessions() = default;
    // Every session of the current default capture device; an error when they cannot all be listed, and
    // when there is no default capture device.
    virtual std::expected<std::vector<CaptureSession>, SessionError> default_capture_sessions() = 0;
};

}  // namespace recorder_capture_windows::sessions
