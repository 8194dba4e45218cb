#pragma once

namespace recorder_core::api {

// The operating system this build runs on, as the server is told in uploads and pairing starts.
#ifdef _WIN32
inline constexpr const char* PLATFORM = "windows";
#else
inline constexpr const char* PLATFORM = "linux";
#endif

// The program version, from the project's version.
inline constexpr const char* APP_VERSION = NORVEXIA_VERSION;

}  // namespace recorder_core::api
