#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/page_table.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "testsupport/xvfb.hpp"

// Helpers of the tests that run real windows: an Xvfb server, private user folders, child processes and a
// look at the X windows.
namespace program_support {

// The program's identifier (the name of its folders), the title of its main window and of its question.
inline constexpr const char* kIdentifier = "cz.halvorsent.norvexia.recorder";
inline constexpr const char* kTitle = "Norvexia Recorder";
inline constexpr const char* kAskTitle = "Nahrát schůzku?";

using namespace std::chrono_literals;

// An Xvfb server of this test, on a display number it picks itself; stopped with the object.
using Xvfb = testsupport::Xvfb;

// One Xvfb shared by the in-process tests of this test program (GTK opens its display once per process);
// DISPLAY and private HOME/XDG folders are set in the environment on first use.
const std::string& shared_display();

// A private HOME with XDG data, state, cache, config and runtime folders.
class UserDirs {
public:
    UserDirs();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data() const { return dir_ / "data"; }
    std::filesystem::path state() const { return dir_ / "state"; }
    std::filesystem::path runtime() const { return dir_ / "run"; }
    std::filesystem::path log_folder(const std::string& identifier) const { return state() / identifier / "logs"; }
    // The environment a child program of this user gets.
    std::map<std::string, std::string> environment(const std::string& display) const;
    // Sets the same variables in this process.
    void apply_here(const std::string& display) const;
    // Makes a stand-in browser this user's handler of web addresses and folders: it appends each address it
    // is given, one per line, to `record` instead of showing it.
    void record_opened_links(const std::filesystem::path& record) const;

private:
    testsupport::TempDir dir_;
};

// A started child program with its standard output and error in files.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::filesystem::path& output_folder, const std::string& name);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool alive();
    void signal(int sig);
    // The exit code, or none when it did not end in time (or ended by a signal: then -signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, the way the system ends it at logout, and the exit code as `wait` gives it.
    std::optional<int> terminate(std::chrono::milliseconds timeout);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

struct XWindow {
    unsigned long id = 0;
    std::string name;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
    int min_width = 0, min_height = 0;  // from the size hints, 0 when none
};

// The top-level windows of `display` with their names, map state and geometry.
std::vector<XWindow> top_level_windows(const std::string& display);
std::optional<XWindow> find_window(const std::string& display, const std::string& name);
// Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).
void request_close(const std::string& display, unsigned long window);

using testsupport::wait_until;
std::string read_file(const std::filesystem::path& path);

// The named files of the test pages folder, compressed the way the build compresses the program's pages.
norvexia_recorder_lib::config::PageTable test_pages(const std::vector<std::string>& names);

}  // namespace program_support
