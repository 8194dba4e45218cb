#pragma once

#include <cstdint>
#include <string>

namespace recorder_capture_windows::windows {

// The system's message for a Win32 error code or an HRESULT, without its line break; empty when the system
// has none (most audio client codes).
std::string system_message(std::uint32_t code);

// "message (0x8007000E)", or only the code when the system has no message for it.
std::string describe_code(std::uint32_t code);

}  // namespace recorder_capture_windows::windows
