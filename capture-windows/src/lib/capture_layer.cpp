#include "lib/capture_layer.hpp"

#include <fmt/format.h>

#include "capture/audio_session.hpp"
#include "logging/log.hpp"

namespace recorder_capture_windows {

namespace {
auto log() { return recorder_core::logging::logger("recorder_capture_windows"); }
}  // namespace

std::expected<CaptureLayer, std::string> init_capture_layer(const CapturePlatform& platform) {
    const registry::WindowsVersion version = platform.version_reader->read_windows_version();
    if (auto refusal = registry::unsupported_build_refusal(version.build)) return std::unexpected(std::move(*refusal));
    auto server = platform.audio_host->sound_server();
    if (!server) {
        return std::unexpected(fmt::format(
            "Zvukový server není dostupný ({}) — místo mikrofonu a zvuku systému se nahrává jen zkušební tón.",
            server.error().text()));
    }

    auto assume_mic_in_use = std::make_shared<std::atomic<bool>>(false);
    log()->info("{} {} (build {}), loopback {}, ConsentStore {}", platform.system_name, version.display_version,
                version.build, platform.audio_host->capture_mode(), version.consent_store);
    log()->info("zvukový server {}", *server);

    CaptureLayer layer;
    layer.sink = std::make_unique<recorder_audio::capture::AudioSession>(new_capture_backend(platform));
    auto meeting_detector = detector::start_meeting_detector(version, platform.signals, assume_mic_in_use);
    if (!meeting_detector) {
        return std::unexpected(fmt::format("Sledování mikrofonu kvůli detekci schůzky nelze spustit ({}).",
                                           meeting_detector.error()));
    }
    layer.detector = std::move(*meeting_detector);
    layer.assume_mic_in_use = std::move(assume_mic_in_use);
    if (!version.consent_store && version.build != 0) {
        layer.warning = std::string(registry::NO_CONSENT_STORE_WARNING);
    }
    return layer;
}

}  // namespace recorder_capture_windows
