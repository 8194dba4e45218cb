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
    auto assume_mic_in_use = std::make_shared<std::atomic<bool>>(false);
    log()->info("{} {} (build {}), loopback {}, ConsentStore {}", platform.system_name, version.display_version,
                version.build, platform.audio_host->capture_mode(), version.consent_store);
    // At log-in the program often starts before the desktop's sound server accepts clients. Nothing of the
    // layer needs the server now: every capture start looks for it afresh, and so does the watcher.
    if (auto server = platform.audio_host->sound_server()) {
        log()->info("zvukový server {}", *server);
    } else {
        log()->warn("zvukový server zatím není dostupný ({}) — nahrávání ho najde, až bude", server.error().text());
    }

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
