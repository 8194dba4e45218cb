#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting_server.hpp"
#include "program_user.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "tray_test_desktop.hpp"

namespace e2e {

using namespace std::chrono_literals;

// Wall-clock time in Unix milliseconds, the program's own time base for `started_at_ms`.
std::int64_t unix_ms();

// The whole desktop of one test: the test desktop's X server and session bus with a tray watcher and a
// notification daemon, a private sound server whose microphone hears 1 kHz and whose system output plays
// 440 Hz, the loopback meeting-notes server, and a fresh user (HOME and XDG folders) of the program.
class Rig {
public:
    Rig();
    ~Rig();

    // The program's user, whose environment names the desktop's session bus and sound server.
    program_support::ProgramUser& user() { return user_; }
    const program_support::ProgramUser& user() const { return user_; }
    std::filesystem::path data() const { return user_.data(); }
    testsupport::HttpServer& http() { return http_; }
    MeetingServer& server() { return server_; }
    testsupport::PulseDaemon& sound() { return sound_; }
    const std::string& display() const { return display_; }

    // Starts again a player that reached the end of its file.
    void keep_sound_playing();
    // From now on the system sound is a voice saying `text` (in Czech, again and again for about `seconds`)
    // in place of the 440 Hz tone.
    void speak_on_system(const std::string& text, double seconds);
    // Stores a device token for the loopback server, as a finished pairing leaves it.
    void pair();
    // The program's queue, opened beside the program.
    recorder_core::queue::QueueDb& db();
    std::optional<recorder_core::queue::Recording> row(const std::string& id);

    // Makes the data folder a mount point of its own (a tmpfs of that many bytes); false with the reason
    // when this machine does not let the test mount.
    bool mount_small_data_folder(std::uint64_t bytes, std::string& why);

private:
    tray_test::TestDesktop& desktop_;
    std::string display_;
    program_support::ProgramUser user_;
    testsupport::HttpServer http_;
    MeetingServer server_;
    testsupport::PulseDaemon sound_;
    // The microphone's tone and the system's sound.
    std::array<std::optional<testsupport::ChildProcess>, 2> players_;
    // What the system plays in place of its tone, when set.
    std::optional<std::filesystem::path> system_sound_;
    tray_test::Child watcher_;
    tray_test::Child notifications_;
    std::shared_ptr<recorder_core::queue::QueueDb> db_;
    bool mounted_ = false;
};

// One run of the real program on the rig, with its output in files named after the run.
class Program {
public:
    Program(Rig& rig, const std::string& name, const std::vector<std::string>& args = {"--minimized"},
            std::map<std::string, std::string> extra_environment = {});
    ~Program();

    pid_t pid() const { return child_->pid(); }
    bool alive() { return child_->alive(); }
    // The program's log written since this run started.
    std::string log() const;
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = 90s) const;
    // The id of the first recording this run's log says started, once it says so; empty when none did in time.
    std::string wait_for_started_recording(std::chrono::milliseconds limit = 90s) const;

    // Clicks the tray menu entry with that label once this run's tray item shows it enabled.
    bool click_tray(const std::string& label, std::chrono::milliseconds limit = 90s);
    // The labels of this run's tray menu (empty while it has no item).
    std::vector<std::string> tray_labels();

    // Ends the program at once, the way a crash or a power cut would.
    void kill_now();
    // SIGTERM, the way a logout ends it; the exit code, or none when it did not end in time.
    std::optional<int> terminate(std::chrono::milliseconds limit = 60s);
    std::string err() const { return child_->err(); }

private:
    // This run's tray item on the bus: its service and menu path, or empty.
    std::pair<std::string, std::string> tray_menu();

    Rig& rig_;
    std::uintmax_t log_start_ = 0;
    std::unique_ptr<program_support::Child> child_;
};

// Decoded facts about a recording's file.
struct AudioCheck {
    bool decoded = false;
    double seconds = 0;
    double microphone_level = 0;  // 1 kHz on the left over the middle of the file
    double system_level = 0;      // 440 Hz on the right over the middle of the file
    // The right channel away from the first and last second: its RMS, and the share of its 20 ms stretches
    // under a tenth of that RMS (the pauses of a voice; a steady tone has none).
    double system_rms = 0;
    double system_pause_share = 0;
};
AudioCheck check_audio(const std::filesystem::path& file);

// The FNV-1a hash of a file's bytes, as the loopback server hashes an uploaded part.
std::uint64_t file_fnv1a(const std::filesystem::path& file);

}  // namespace e2e
