#include "testsupport/pulse_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "capture/wav_file.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> environment_text(const std::map<std::string, std::string>& env) {
    std::vector<std::string> text;
    for (const auto& [key, value] : env) text.push_back(key + "=" + value);
    return text;
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, std::vector<std::string>& env, int out_fd,
                             pid_t parent) {
    // The child goes with the test that started it, also when the test crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (out_fd >= 0) {
        dup2(out_fd, 1);
        dup2(out_fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
}

std::map<std::string, std::string> base_environment() {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LC_ALL", "C"}};
}

bool socket_answers(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const fs::path& log) {
    std::vector<std::string> env_text = environment_text(env);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot open " + log.string());
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) exec_child(argv, env_text, out, parent);
    close(out);
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv.at(0));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill_now();
}

void ChildProcess::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    auto full = base_environment();
    for (const auto& [key, value] : env) full[key] = value;
    std::vector<std::string> env_text = environment_text(full);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) exec_child(argv, env_text, fds[1], parent);
    close(fds[1]);
    CommandResult result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

namespace {

// A 16-bit WAV file for the test players; the failure ends the test's set-up.
recorder_core::capture::WavWriter open_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels) {
    recorder_core::capture::WavSpec spec;
    spec.channels = channels;
    spec.sample_rate = rate;
    auto writer = recorder_core::capture::WavWriter::create(path, spec);
    if (!writer) throw std::runtime_error("cannot write " + path.string());
    return std::move(*writer);
}

}  // namespace

void write_tone_wav(const fs::path& path, double frequency, double seconds, std::uint32_t rate, std::uint16_t channels,
                    double amplitude) {
    auto writer = open_wav(path, rate, channels);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> block;
    for (std::size_t start = 0; start < frames; start += rate) {
        block.clear();
        for (std::size_t i = start; i < std::min(frames, start + rate); ++i) {
            const double x = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
            const auto sample = static_cast<std::int16_t>(std::lround(x * 32767.0));
            for (std::uint16_t c = 0; c < channels; ++c) block.push_back(sample);
        }
        if (!writer.write(block)) throw std::runtime_error("cannot write " + path.string());
    }
    if (!writer.finalize()) throw std::runtime_error("cannot finish " + path.string());
}

void write_bursts_wav(const fs::path& path, double frequency, double seconds, double period_s, double burst_s,
                      std::uint32_t rate, std::uint16_t channels, double amplitude) {
    auto writer = open_wav(path, rate, channels);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto period = static_cast<std::size_t>(period_s * rate);
    const auto burst = static_cast<std::size_t>(burst_s * rate);
    std::vector<std::int16_t> block;
    for (std::size_t start = 0; start < frames; start += period) {
        block.assign(std::min(period, frames - start) * channels, 0);
        for (std::size_t i = 0; i < std::min(burst, block.size() / channels); ++i) {
            // A cosine: the burst starts at its peak.
            const double x = amplitude * std::cos(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
            const auto sample = static_cast<std::int16_t>(std::lround(x * 32767.0));
            for (std::uint16_t c = 0; c < channels; ++c) block[i * channels + c] = sample;
        }
        if (!writer.write(block)) throw std::runtime_error("cannot write " + path.string());
    }
    if (!writer.finalize()) throw std::runtime_error("cannot finish " + path.string());
}

PulseDaemon::PulseDaemon(Start when) {
    for (const char* sub : {"home", "run", "files"}) fs::create_directories(dir_ / sub);
    chmod(runtime_dir().c_str(), 0700);
    if (when == Start::Now) start();
}

PulseDaemon::~PulseDaemon() {
    if (daemon_) daemon_->stop();
}

std::string PulseDaemon::server() const { return "unix:" + (runtime_dir() / "native").string(); }

std::map<std::string, std::string> PulseDaemon::client_environment() const {
    return {{"HOME", home().string()}, {"XDG_RUNTIME_DIR", runtime_dir().string()}, {"PULSE_SERVER", server()}};
}

void PulseDaemon::use_here() const {
    for (const auto& [key, value] : client_environment()) setenv(key.c_str(), value.c_str(), 1);
}

void PulseDaemon::start() {
    const fs::path log = dir_ / "pulseaudio.log";
    auto env = base_environment();
    env["HOME"] = home().string();
    env["XDG_RUNTIME_DIR"] = runtime_dir().string();
    // Without a display and a session bus it neither launches a bus nor publishes itself anywhere.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtime_dir() / "no-bus").string();
    daemon_.emplace(std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                                             "--system=false", "-n", "--use-pid-file=no", "--log-target=stderr",
                                             "-L",
                                             "module-native-protocol-unix auth-anonymous=1 socket=" +
                                                 (runtime_dir() / "native").string()},
                    env, log);
    // Generous: a daemon started beside a loaded machine's builds may take seconds.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!socket_answers(runtime_dir() / "native")) {
        if (!daemon_->running() || std::chrono::steady_clock::now() > until) {
            throw std::runtime_error("pulseaudio did not start: " + read_text(log));
        }
        std::this_thread::sleep_for(20ms);
    }
    add_null_sink("speakers");
    add_null_sink("micfeed");
    microphone_module_ = load_module("module-remap-source",
                                     {"source_name=mic", "master=micfeed.monitor", "source_properties=device.description=mic"});
    set_default_sink("speakers");
    set_default_source("mic");
}

CommandResult PulseDaemon::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, client_environment());
}

std::uint32_t PulseDaemon::load_module(const std::string& name, const std::vector<std::string>& args) const {
    std::vector<std::string> command{"load-module", name};
    command.insert(command.end(), args.begin(), args.end());
    const auto result = pactl(command);
    if (result.exit_code != 0) throw std::runtime_error("load-module " + name + ": " + result.output);
    return static_cast<std::uint32_t>(std::stoul(result.output));
}

void PulseDaemon::unload_module(std::uint32_t index) const {
    const auto result = pactl({"unload-module", std::to_string(index)});
    if (result.exit_code != 0) throw std::runtime_error("unload-module: " + result.output);
}

std::uint32_t PulseDaemon::add_null_sink(const std::string& name, const std::vector<std::string>& args) const {
    std::vector<std::string> all{"sink_name=" + name, "sink_properties=device.description=" + name};
    all.insert(all.end(), args.begin(), args.end());
    return load_module("module-null-sink", all);
}

void PulseDaemon::set_default_sink(const std::string& name) const {
    const auto result = pactl({"set-default-sink", name});
    if (result.exit_code != 0) throw std::runtime_error("set-default-sink: " + result.output);
}

void PulseDaemon::set_default_source(const std::string& name) const {
    const auto result = pactl({"set-default-source", name});
    if (result.exit_code != 0) throw std::runtime_error("set-default-source: " + result.output);
}

ChildProcess PulseDaemon::play(const fs::path& wav, const std::string& sink) const {
    auto env = base_environment();
    for (const auto& [key, value] : client_environment()) env[key] = value;
    // A latency of 200 ms rather than paplay's two seconds: a null sink renders as far ahead as its
    // streams allow, and a monitor opened meanwhile would miss that much of the start.
    ChildProcess player({"paplay", "--latency-msec=200", "--device=" + sink, wav.string()}, env, dir_ / "players.log");
    // Back once the player's stream is on the sink (a player started under load may take seconds) and the
    // sink has worked off what it rendered ahead while it was idle: a null sink leaving idleness renders up
    // to two seconds at once, which a monitor opened meanwhile never sees.
    const std::string marker = "application.process.id = \"" + std::to_string(player.pid()) + "\"";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (pactl({"list", "sink-inputs"}).output.find(marker) == std::string::npos ||
           sink_latency(sink).value_or(std::chrono::hours(1)) > 300ms) {
        if (!player.running() || std::chrono::steady_clock::now() > until) {
            throw std::runtime_error("paplay did not start: " + read_text(dir_ / "players.log"));
        }
        std::this_thread::sleep_for(20ms);
    }
    return player;
}

std::optional<std::chrono::microseconds> PulseDaemon::sink_latency(const std::string& name) const {
    const std::string listing = pactl({"list", "sinks"}).output;
    const auto named = listing.find("Name: " + name + "\n");
    if (named == std::string::npos) return std::nullopt;
    const auto at = listing.find("Latency: ", named);
    const auto next = listing.find("Sink #", named);
    if (at == std::string::npos || (next != std::string::npos && at > next)) return std::nullopt;
    return std::chrono::microseconds(std::stoll(listing.substr(at + 9)));
}

void PulseDaemon::kill_now() {
    if (daemon_) daemon_->kill_now();
}

void PulseDaemon::restart() {
    if (daemon_) daemon_->stop();
    start();
}

}  // namespace testsupport
