#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "program_support.hpp"
#include "queue/queue_db.hpp"

// The one set-up of the tests that run the real program: a fresh user with private folders on a display,
// the environment the program gets, its queue and its log.
namespace program_support {

// A fresh user of the real program on `display`: private HOME and XDG folders and the program's files in
// them, and the environment every start of the program gets.
class ProgramUser {
public:
    explicit ProgramUser(std::string display);

    const UserDirs& dirs() const { return dirs_; }
    const std::filesystem::path& root() const { return dirs_.root(); }
    const std::string& display() const { return display_; }
    // The program's data folder, which holds its queue and recordings.
    std::filesystem::path data() const { return dirs_.data() / kIdentifier; }
    std::filesystem::path log_path() const { return dirs_.log_folder(kIdentifier) / "norvexia-recorder.log"; }

    // Adds a variable to the environment of every later start (a session bus, a sound server, a test knob).
    void set(const std::string& name, const std::string& value) { extra_[name] = value; }
    std::map<std::string, std::string> environment() const;

    // Starts the build's program (or `program`, a copy of it) as this user with `extra` on top of the
    // environment; its standard output and error go to `name`.out and `name`.err in the user's folder.
    std::unique_ptr<Child> start(const std::string& name, const std::vector<std::string>& args = {"--minimized"},
                                 const std::map<std::string, std::string>& extra = {}) const;
    std::unique_ptr<Child> start_program(const std::string& program, const std::string& name,
                                         const std::vector<std::string>& args = {"--minimized"},
                                         const std::map<std::string, std::string>& extra = {}) const;
    // The processes of this user (by their HOME) that run `program`.
    std::vector<pid_t> running(const std::filesystem::path& program) const;

    // The queue the program opens, made with its data folder when it is not there yet.
    std::shared_ptr<recorder_core::queue::QueueDb> queue() const;
    // Leaves `db` paired with `server_url` the way a finished pairing does: `token` sealed under this user's key.
    std::expected<void, std::string> pair(recorder_core::queue::QueueDb& db, const std::string& server_url,
                                          const std::string& token = "secret-token") const;

    // The program's log as it stands; empty before the program wrote any.
    std::string log() const;
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::size_t count_in_log(const std::string& text) const;
    // Waits until the log holds `text` at least `times` times.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit, std::size_t times = 1) const;
    // The id of the `nth` recording the log says started, once it says so; empty when it did not within `limit`.
    std::string wait_for_started_recording(std::chrono::milliseconds limit, std::size_t nth = 1) const;

private:
    UserDirs dirs_;
    std::string display_;
    std::map<std::string, std::string> extra_;
};

// How often `what` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& what);
// The ids of the recordings that a log of the program says started ("nahrávání … začalo"), in order.
std::vector<std::string> started_recordings(const std::string& log);
// Waits until `log` tells of the `nth` started recording and gives its id; empty when it did not within `limit`.
std::string wait_for_started_recording(const std::function<std::string()>& log, std::chrono::milliseconds limit,
                                       std::size_t nth = 1);

// Whether the process no longer runs (gone, or a zombie its parent has not reaped).
bool gone(pid_t pid);
// Ends a program that this test did not start itself (the WebDriver started it, or an update restarted it)
// the way the system ends it, and waits until it is gone.
bool terminate(pid_t pid, std::chrono::milliseconds limit);

}  // namespace program_support
