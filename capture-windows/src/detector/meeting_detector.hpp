#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capture/meeting_source.hpp"
#include "clock/clock.hpp"
#include "registry/mic_users.hpp"
#include "winwindows/window_lister.hpp"

namespace recorder_capture_windows::detector {

// Rescan interval while an application uses the microphone, an unnamed one does, or a recording runs.
inline constexpr std::chrono::seconds TITLE_SCAN_ACTIVE_SECS{2};
// Rescan interval otherwise.
inline constexpr std::chrono::seconds TITLE_SCAN_IDLE_SECS{5};
// A visible Meet window whose key stays the same this long counts as a call with the microphone in use.
inline constexpr std::chrono::seconds TITLE_STABLE_SECS{30};

// The capture layer's meeting source: combines who uses the microphone with the Meet windows of the last
// window scan into at most one signal per poll. Polled on the detection thread only.
class MeetingDetector final : public recorder_core::capture::MeetingSource {
public:
    // `assume_mic_in_use` is on while a recording runs; the detector only reads it.
    MeetingDetector(std::unique_ptr<registry::MicUsersProvider> mic_provider,
                    std::unique_ptr<winwindows::WindowTitlesProvider> titles_provider,
                    std::shared_ptr<const std::atomic<bool>> assume_mic_in_use,
                    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock());

    std::optional<recorder_core::capture::MeetingSignal> poll() override;

private:
    using Instant = recorder_core::Clock::Instant;

    std::unique_ptr<registry::MicUsersProvider> mic_provider_;
    std::unique_ptr<winwindows::WindowTitlesProvider> titles_provider_;
    std::shared_ptr<const std::atomic<bool>> assume_mic_in_use_;
    std::shared_ptr<const recorder_core::Clock> clock_;

    winwindows::WindowScan last_scan_;
    std::optional<Instant> last_scan_at_;
    std::optional<std::string> meeting_key_;
    Instant meeting_key_since_{};
};

}  // namespace recorder_capture_windows::detector
