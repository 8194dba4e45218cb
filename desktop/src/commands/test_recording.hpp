#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/command.hpp"
#include "lib/capture_platform.hpp"

namespace norvexia_recorder_lib::commands {

inline constexpr std::uint64_t kDefaultTestSeconds = 10;
inline constexpr std::uint64_t kMaxTestSeconds = 60;
// The largest test file handed to the page: it travels whole, and once more as Base64.
inline constexpr std::uintmax_t kMaxTestFileBytes = 32ull * 1024 * 1024;

// `test_recording` (`seconds`): records a few seconds of microphone and system sound beside the recorder,
// into "test/zkouska.<ext>" of the data folder, with a session and capture of its own that are gone before
// the reply. Replies the file, its size, the requested length, the file as a data URL, the loudest level of
// each side and a verdict. One at a time.
std::expected<Work, std::string> test_recording(const Call& call);

// The length of a test: 10 s when not given, else within 1..60 s.
std::uint64_t test_seconds(std::optional<std::uint64_t> requested);

// What the user must check after a test, from the session's problem and the two peaks; none when both
// sides carried sound. A peak of -60 dB or lower counts as silence. Only a system that guards the microphone
// and the system sound by permissions is told to check them.
std::optional<std::string> test_verdict(const std::optional<std::string>& problem, float mic_peak_db,
                                        float system_peak_db, recorder_capture_windows::PrivacyModel privacy);

// The MIME type of an audio file by its extension.
const char* audio_mime_type(const std::filesystem::path& file);

// The whole file as "data:<MIME>;base64,<Base64>", or the user's text why not.
std::expected<std::string, std::string> test_audio_data_url(const std::filesystem::path& file);

}  // namespace norvexia_recorder_lib::commands
