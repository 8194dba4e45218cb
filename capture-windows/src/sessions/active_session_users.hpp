#pragma once

#include <expected>
#include <string_view>

#include "process/process_images.hpp"
#include "registry/mic_users.hpp"
#include "sessions/capture_sessions.hpp"

namespace recorder_capture_windows::sessions {

// The microphone's users from the active sessions of the default capture device: each active session's
// process named by its executable; a session without a process id, or whose process cannot be named, makes
// `unidentified` true; `own_exe` is skipped. Any failure to list the sessions is the result.
std::expected<registry::MicUsers, SessionError> active_session_users(CaptureSessions& sessions,
                                                                     const process::ProcessImages& processes,
                                                                     std::string_view own_exe);

}  // namespace recorder_capture_windows::sessions
