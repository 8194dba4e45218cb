#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "instance/instance_guard.hpp"

namespace norvexia_recorder_lib::linux {

// The single-instance guard over a Unix socket in the user's private runtime folder. The first instance
// holds a lock on "instance.lock" for its whole life and listens on "instance.sock"; a later launch
// finds the lock taken, connects, hands over its command line and waits for the receipt. Both ends check
// that the peer runs as the same user.
class UnixSocketInstance final : public instance::InstanceListener {
public:
    ~UnixSocketInstance() override;

    // `runtime_folder` must exist and be private to the user. `handover_wait` bounds how long a second
    // launch waits for the first to take its launch. A launch handed over carries the launcher's tokens
    // from this process's environment (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN).
    static std::expected<instance::InstanceClaim, std::string> claim(
        const std::filesystem::path& runtime_folder, const instance::Handover& launch,
        std::chrono::milliseconds handover_wait = std::chrono::seconds(5));

    // Watches the socket from the default GLib main context (the main thread's loop).
    void listen(std::function<void(instance::Handover)> on_handover) override;
    // Stops listening, removes the socket and unlocks.
    void release() override;
    // Locks and listens again; a launch that took the lock meanwhile keeps it.
    std::expected<void, std::string> reclaim() override;

    // Takes one waiting launch; called by the loop when the socket is readable.
    void accept_one();

private:
    UnixSocketInstance(int lock_fd, int listen_fd, std::filesystem::path runtime_folder);

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path runtime_folder_;
    unsigned source_ = 0;
    std::function<void(instance::Handover)> on_handover_;
};

}  // namespace norvexia_recorder_lib::linux
