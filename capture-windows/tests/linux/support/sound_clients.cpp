#include "support/sound_clients.hpp"

#include <stdexcept>

#include "linux/pulse_audio_host.hpp"

namespace sound_clients {

namespace fs = std::filesystem;

std::unique_ptr<testsupport::ChildProcess> recorder(const testsupport::PulseDaemon& daemon, const std::string& name,
                                                    const std::string& source) {
    static int started = 0;
    const fs::path folder = daemon.files() / ("recorder-" + std::to_string(++started));
    fs::create_directories(folder);
    fs::copy_file("/usr/bin/pacat", folder / name);
    std::vector<std::string> argv{(folder / name).string(), "--record", "--raw"};
    if (!source.empty()) argv.push_back("--device=" + source);
    argv.push_back("/dev/null");
    auto env = daemon.client_environment();
    env["PATH"] = "/usr/bin:/bin";
    return std::make_unique<testsupport::ChildProcess>(argv, env, folder / "log");
}

std::unique_ptr<recorder_capture_windows::wasapi::AudioStream> own_recording_stream() {
    using namespace recorder_capture_windows;
    linux::PulseAudioHost host("test");
    auto device = host.default_input_device();
    if (!device || !*device) throw std::runtime_error("no default source");
    auto config = (*device)->default_config();
    if (!config) throw std::runtime_error(config.error().text());
    auto stream = (*device)->build_input_stream(*config, std::function<void(std::span<const float>)>([](auto) {}),
                                                [](wasapi::AudioError) {});
    if (!stream) throw std::runtime_error(stream.error().text());
    return std::move(*stream);
}

}  // namespace sound_clients
