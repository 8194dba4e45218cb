#include "detector/meeting_detector.hpp"

#include <algorithm>

#include "titles/browser_titles.hpp"

namespace recorder_capture_windows::detector {

using recorder_core::capture::MeetingSignal;
using recorder_core::capture::MeetingSignalKind;

MeetingDetector::MeetingDetector(std::unique_ptr<registry::MicUsersProvider> mic_provider,
                                 std::unique_ptr<winwindows::WindowTitlesProvider> titles_provider,
                                 std::shared_ptr<const std::atomic<bool>> assume_mic_in_use,
                                 std::shared_ptr<const recorder_core::Clock> clock)
    : mic_provider_(std::move(mic_provider)),
      titles_provider_(std::move(titles_provider)),
      assume_mic_in_use_(std::move(assume_mic_in_use)),
      clock_(std::move(clock)) {}

std::optional<MeetingSignal> MeetingDetector::poll() {
    const Instant now = clock_->now();
    const registry::MicUsers users = mic_provider_->mic_users();
    const bool assumed = assume_mic_in_use_->load(std::memory_order_relaxed);

    bool rescan = !last_scan_at_;
    if (last_scan_at_) {
        const bool active = !users.apps.empty() || users.unidentified || assumed;
        const auto interval = active ? TITLE_SCAN_ACTIVE_SECS : TITLE_SCAN_IDLE_SECS;
        const auto elapsed = *last_scan_at_ > now ? Instant::duration::zero() : now - *last_scan_at_;
        rescan = elapsed >= interval;
    }
    if (rescan) {
        last_scan_ = titles_provider_->scan();
        last_scan_at_ = now;
    }

    const auto& windows = last_scan_.windows;
    auto candidate = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.visible; });
    if (candidate == windows.end()) candidate = windows.begin();
    const bool browser_mic = std::any_of(users.apps.begin(), users.apps.end(),
                                         [](const std::string& app) { return titles::is_browser_exe(app); });

    if (candidate == windows.end()) {
        meeting_key_.reset();
        if (browser_mic) return MeetingSignal{std::nullopt, MeetingSignalKind::MicOnly};
        return std::nullopt;
    }
    if (!candidate->visible) {
        meeting_key_.reset();
        return MeetingSignal{candidate->title, assumed ? MeetingSignalKind::TitleAndMic : MeetingSignalKind::TitleOnly};
    }
    const std::string& key = candidate->code ? *candidate->code : candidate->title;
    if (!meeting_key_ || *meeting_key_ != key) {
        meeting_key_ = key;
        meeting_key_since_ = now;
    }
    const bool stable = meeting_key_since_ <= now && now - meeting_key_since_ >= TITLE_STABLE_SECS;
    return MeetingSignal{candidate->title,
                         browser_mic || stable || assumed ? MeetingSignalKind::TitleAndMic : MeetingSignalKind::TitleOnly};
}

}  // namespace recorder_capture_windows::detector
