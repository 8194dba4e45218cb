#include "detector/meeting_signals.hpp"

namespace recorder_capture_windows::detector {

std::expected<std::unique_ptr<MeetingDetector>, std::string> start_meeting_detector(
    const registry::WindowsVersion& version, SignalPorts ports,
    std::shared_ptr<const std::atomic<bool>> assume_mic_in_use) {
    auto processes = ports.watch.processes;
    auto clock = ports.watch.clock;
    auto watch = registry::ConsentStoreWatch::start(version, std::move(ports.watch));
    if (!watch) return std::unexpected(std::move(watch.error()));
    auto lister = std::make_unique<winwindows::WindowLister>(processes->own_pid(), std::move(ports.windows), processes);
    return std::make_unique<MeetingDetector>(std::move(*watch), std::move(lister), std::move(assume_mic_in_use),
                                             std::move(clock));
}

}  // namespace recorder_capture_windows::detector
