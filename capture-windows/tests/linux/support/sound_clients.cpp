#include "support/sound_clients.hpp"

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

}  // namespace sound_clients
