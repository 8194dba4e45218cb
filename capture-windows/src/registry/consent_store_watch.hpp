#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "clock/clock.hpp"
#include "process/process_images.hpp"
#include "registry/mic_users.hpp"
#include "registry/registry_reader.hpp"
#include "registry/windows_version.hpp"
#include "sessions/capture_sessions.hpp"

namespace recorder_capture_windows::registry {

// The longest wait for a change of the consent store, and the pause whenever such a wait is impossible.
inline constexpr std::chrono::milliseconds CONSENT_WAIT_MS{2000};

// The one slot the watcher publishes the microphone's users in.
struct MicUsageState {
    std::mutex mutex;
    MicUsers users;
};

// What the watcher reads the system through. The watcher thread keeps its own references, so these live
// until it ends.
struct WatchPorts {
    std::shared_ptr<const RegistryReader> registry;
    std::shared_ptr<sessions::CaptureSessions> sessions;
    std::shared_ptr<const process::ProcessImages> processes;
    std::shared_ptr<const recorder_core::Clock> clock;
    // What the start line names as watched: the consent store, or what a platform without one watches.
    std::string watched = "ConsentStore";
};

// The file name of the executable at `path`, in ASCII lower case; empty when there is none.
std::string own_exe_name(const std::optional<std::string>& path);

// The microphone-use watcher: a thread that scans who uses the microphone (the consent store on systems that
// keep it, else the capture sessions), publishes the answer, waits at most two seconds for a change of the
// consent store and scans again. Dropping the watch stops the thread after the cycle it is in.
class ConsentStoreWatch final : public MicUsersProvider {
public:
    // Starts the watcher thread (never joined). Fails only when the thread cannot be started.
    static std::expected<std::unique_ptr<ConsentStoreWatch>, std::string> start(const WindowsVersion& version,
                                                                                WatchPorts ports);
    ~ConsentStoreWatch() override;
    ConsentStoreWatch(const ConsentStoreWatch&) = delete;
    ConsentStoreWatch& operator=(const ConsentStoreWatch&) = delete;

    MicUsers mic_users() const override;

private:
    ConsentStoreWatch(std::shared_ptr<MicUsageState> state, std::shared_ptr<std::atomic<bool>> stop)
        : state_(std::move(state)), stop_(std::move(stop)) {}

    std::shared_ptr<MicUsageState> state_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace recorder_capture_windows::registry
