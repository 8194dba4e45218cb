#pragma once

#include <memory>
#include <string>

#include "capture/capture_backend.hpp"
#include "detector/meeting_signals.hpp"
#include "registry/windows_version.hpp"
#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows {

// How the system guards what a recording needs; the permission checklist and the test recording's advice
// follow it.
enum class PrivacyModel {
    // A per-application microphone consent in the privacy store, with settings pages for it and for the
    // sound devices; the system sound is loopback of the default output, which needs no permission (Windows).
    ConsentStore,
    // No per-application microphone consent and no settings page the program can open; the system sound is
    // the default output's monitor (a PulseAudio or PipeWire sound server).
    SoundServer,
};

// The platform's facilities the capture layer runs on, made once by the program for its whole life.
struct CapturePlatform {
    // The system's name in the logs ("Windows", "Linux").
    std::string system_name;
    PrivacyModel privacy = PrivacyModel::ConsentStore;
    std::shared_ptr<wasapi::AudioHost> audio_host;
    std::shared_ptr<const registry::VersionReader> version_reader;
    // What the microphone-use watcher and the window scan of the meeting detector read the system through.
    detector::SignalPorts signals;
};

// A capture backend of its own on the platform's sound system: nothing running, its own empty problem
// slot. The set-up's audio session holds one for the life of the program; each test recording makes its
// own and drops it when it ends.
std::unique_ptr<recorder_audio::capture::CaptureBackend> new_capture_backend(const CapturePlatform& platform);

}  // namespace recorder_capture_windows
