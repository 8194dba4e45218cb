#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace testsupport {

struct CommandResult {
    int exit_code = -1;
    // Standard output and error together.
    std::string output;
};

// A child process of the test, ended by its pid (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    // Starts `argv` with exactly `env` as its environment and its output in `log` (appended).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log);
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Ends it and waits for it: SIGTERM, and SIGKILL after `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Ends it at once, the way a crash would.
    void kill_now();

private:
    pid_t pid_ = -1;
};

// Runs `argv` to its end with `env` added to a minimal environment.
CommandResult run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

// A 16-bit PCM WAV file of a sine tone on every channel.
void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds, std::uint32_t rate = 48000,
                    std::uint16_t channels = 1, double amplitude = 0.5);
// A 16-bit PCM WAV file, the same on every channel, of silence with a burst of a sine tone of `burst_s`
// every `period_s` from the start; each burst begins at full amplitude, so that its start is sharp.
void write_bursts_wav(const std::filesystem::path& path, double frequency, double seconds, double period_s,
                      double burst_s, std::uint32_t rate = 48000, std::uint16_t channels = 1, double amplitude = 0.5);

// A private PulseAudio daemon of one test, in its own HOME and XDG_RUNTIME_DIR (0700), reachable only
// through its own socket. It has two null sinks, "speakers" (the default sink: what plays there is the
// system sound) and "micfeed", and a source "mic" remapped from micfeed's monitor (the default source:
// what plays into micfeed is what the microphone hears). The daemon is killed by its pid with the object.
class PulseDaemon {
public:
    enum class Start { Now, Later };
    // Starts the daemon and waits for it; throws std::runtime_error with its log when it does not come up.
    // With Start::Later nothing listens at the address until `start`: a sound server that comes up after
    // its clients, as at log-in.
    explicit PulseDaemon(Start when = Start::Now);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The address libpulse clients take from PULSE_SERVER.
    std::string server() const;
    std::filesystem::path runtime_dir() const { return dir_ / "run"; }
    std::filesystem::path home() const { return dir_ / "home"; }
    // A folder of this test for its own files (players' tones, logs).
    std::filesystem::path files() const { return dir_ / "files"; }
    // HOME, XDG_RUNTIME_DIR and PULSE_SERVER of the daemon's user, for client programs.
    std::map<std::string, std::string> client_environment() const;
    // Points this process's libpulse clients at the daemon (sets the same variables here).
    void use_here() const;

    // pactl against this daemon.
    CommandResult pactl(const std::vector<std::string>& args) const;
    // Loads a module and gives its index; throws when the daemon refuses it.
    std::uint32_t load_module(const std::string& name, const std::vector<std::string>& args = {}) const;
    void unload_module(std::uint32_t index) const;
    // A null sink of that name (extra module arguments such as "rate=48000"); gives its module index.
    std::uint32_t add_null_sink(const std::string& name, const std::vector<std::string>& args = {}) const;
    void set_default_sink(const std::string& name) const;
    void set_default_source(const std::string& name) const;
    // The module index of the "mic" source: unloading it takes the microphone away.
    std::uint32_t microphone_module() const { return microphone_module_; }

    // Plays a WAV file into a sink ("micfeed" for the microphone, "speakers" for the system sound) with
    // paplay, and returns once the player's stream is on the sink; the player is stopped when the returned
    // object goes.
    ChildProcess play(const std::filesystem::path& wav, const std::string& sink) const;

    // How far ahead of its monitor the sink has rendered, as the server reports it.
    std::optional<std::chrono::microseconds> sink_latency(const std::string& name) const;

    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    // Kills the daemon at once (the sound server goes away under its clients).
    void kill_now();
    // Starts it again on the same socket with the same sinks and sources.
    void restart();
    // Starts it (after Start::Later or `kill_now`) and waits for it.
    void start();

private:

    TempDir dir_;
    std::optional<ChildProcess> daemon_;
    std::uint32_t microphone_module_ = 0;
};

}  // namespace testsupport
