#include "peer/ffmpeg_recorder.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace bench_support {

namespace {

std::map<std::string, std::string> ffmpeg_environment(const testsupport::PulseDaemon& daemon) {
    auto env = daemon.client_environment();
    env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.emplace("LC_ALL", "C");
    return env;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

FfmpegRecorder::FfmpegRecorder(const testsupport::PulseDaemon& daemon, const std::string& microphone_source,
                               const std::string& system_sink, const std::filesystem::path& out)
    : daemon_(daemon),
      log_(out.string() + ".log"),
      process_({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "pulse", "-i", microphone_source,
                "-f", "pulse", "-i", system_sink + ".monitor", "-filter_complex",
                // The inputs' time stamps come from the wall clock, which starts before the file and jitters: counted
                // from the samples instead, no granule position is negative, which players would refuse.
                "[0:a][1:a]amerge=inputs=2,pan=stereo|c0=c0|c1=c2,asetpts=N/SR/TB", "-c:a", "libopus", "-b:a", "64k",
                "-y",
                out.string()},
               ffmpeg_environment(daemon), log_) {}

bool FfmpegRecorder::wait_recording(std::chrono::seconds limit) {
    const std::string marker = "application.process.id = \"" + std::to_string(pid()) + "\"";
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_of(daemon_.pactl({"list", "source-outputs"}).output, marker) < 2) {
        if (!process_.running() || std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void FfmpegRecorder::finish() {
    // SIGINT, as from the terminal: ffmpeg writes out what it holds and closes the file.
    if (process_.running()) kill(pid(), SIGINT);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (process_.running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process_.stop();
}

std::string FfmpegRecorder::log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace bench_support
