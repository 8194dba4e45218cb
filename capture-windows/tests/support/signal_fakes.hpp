#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "process/process_images.hpp"
#include "registry/mic_users.hpp"
#include "sessions/capture_sessions.hpp"
#include "winwindows/window_enumerator.hpp"
#include "winwindows/window_lister.hpp"

// Stand-ins for the system behind the capture layer's signal ports. The real adapters are tested against a
// real X server and sound server; these let the rules above them be driven case by case.
namespace signal_fakes {

// Process images from a table; counts the look-ups of each process.
class FakeProcesses final : public recorder_capture_windows::process::ProcessImages {
public:
    explicit FakeProcesses(std::map<std::uint32_t, std::string> images = {}, std::string own = "/opt/norvexia/norvexia-recorder",
                           std::uint32_t own_pid = 4242)
        : images_(std::move(images)), own_(std::move(own)), own_pid_(own_pid) {}

    std::optional<std::string> image_path(std::uint32_t pid) const override {
        std::lock_guard lock(mutex_);
        ++lookups_[pid];
        const auto it = images_.find(pid);
        if (it == images_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> own_image_path() const override {
        if (own_.empty()) return std::nullopt;
        return own_;
    }
    std::uint32_t own_pid() const override { return own_pid_; }

    int lookups(std::uint32_t pid) const {
        std::lock_guard lock(mutex_);
        const auto it = lookups_.find(pid);
        return it == lookups_.end() ? 0 : it->second;
    }

private:
    std::map<std::uint32_t, std::string> images_;
    std::string own_;
    std::uint32_t own_pid_;
    mutable std::mutex mutex_;
    mutable std::map<std::uint32_t, int> lookups_;
};

// Capture sessions that a test sets, or a failure.
class FakeSessions final : public recorder_capture_windows::sessions::CaptureSessions {
public:
    using Result = std::expected<std::vector<recorder_capture_windows::sessions::CaptureSession>,
                                 recorder_capture_windows::sessions::SessionError>;

    void set(Result result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    Result default_capture_sessions() override {
        std::lock_guard lock(mutex_);
        ++calls_;
        return result_;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    Result result_{std::vector<recorder_capture_windows::sessions::CaptureSession>{}};
    int calls_ = 0;
};

// A clock whose sleeps wait for the test: each one is counted and then blocks until the test lets one more
// sleep end (or lets all of them end). `now` is the machine's.
class GatedClock final : public recorder_core::Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) const override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(duration);
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_ || permits_ > 0; });
        if (!free_) --permits_;
    }
    // Lets one waiting (or the next) sleep end.
    void allow_one() {
        std::lock_guard lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }
    void free_all() {
        std::lock_guard lock(mutex_);
        free_ = true;
        changed_.notify_all();
    }
    // Waits until `count` sleeps have begun; false after `timeout`.
    bool wait_for_sleeps(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sleeps_.size() >= count; });
    }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::chrono::nanoseconds> sleeps_;
    mutable int permits_ = 0;
    bool free_ = false;
};

// Microphone users that a test sets.
class FakeMicUsers final : public recorder_capture_windows::registry::MicUsersProvider {
public:
    explicit FakeMicUsers(std::shared_ptr<recorder_capture_windows::registry::MicUsers> users) : users_(std::move(users)) {}
    recorder_capture_windows::registry::MicUsers mic_users() const override { return *users_; }

private:
    std::shared_ptr<recorder_capture_windows::registry::MicUsers> users_;
};

// Window scans that a test sets; counts the scans.
struct TitlesScript {
    recorder_capture_windows::winwindows::WindowScan next;
    int scans = 0;
};

class FakeTitles final : public recorder_capture_windows::winwindows::WindowTitlesProvider {
public:
    explicit FakeTitles(std::shared_ptr<TitlesScript> script) : script_(std::move(script)) {}
    recorder_capture_windows::winwindows::WindowScan scan() override {
        ++script_->scans;
        return script_->next;
    }

private:
    std::shared_ptr<TitlesScript> script_;
};

// Top-level windows that a test sets.
class FakeWindows final : public recorder_capture_windows::winwindows::WindowEnumerator {
public:
    explicit FakeWindows(recorder_capture_windows::winwindows::WindowEnumeration listed) : listed_(std::move(listed)) {}
    recorder_capture_windows::winwindows::WindowEnumeration enumerate() override { return listed_; }

private:
    recorder_capture_windows::winwindows::WindowEnumeration listed_;
};

}  // namespace signal_fakes
