#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testsupport/pulse_daemon.hpp"

namespace bench_support {

// The peer a Linux user would record a meeting with: ffmpeg taking the microphone source and the system
// sound (a sink's monitor) of the daemon into one Ogg/Opus stereo file, microphone left, system right,
// 64 kbit/s.
class FfmpegRecorder {
public:
    FfmpegRecorder(const testsupport::PulseDaemon& daemon, const std::string& microphone_source,
                   const std::string& system_sink, const std::filesystem::path& out);
    FfmpegRecorder(const FfmpegRecorder&) = delete;
    FfmpegRecorder& operator=(const FfmpegRecorder&) = delete;

    pid_t pid() const { return process_.pid(); }
    // Waits until both of its recording streams are on the daemon; false when they are not within `limit`.
    bool wait_recording(std::chrono::seconds limit);
    // Ends it the way Ctrl+C does, so that it finishes its file.
    void finish();
    // Its own messages (errors only).
    std::string log() const;

private:
    const testsupport::PulseDaemon& daemon_;
    std::filesystem::path log_;
    testsupport::ChildProcess process_;
};

}  // namespace bench_support
