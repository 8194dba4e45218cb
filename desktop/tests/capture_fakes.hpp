#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/capture_platform.hpp"
#include "registry/registry_reader.hpp"
#include "sessions/capture_sessions.hpp"
#include "winwindows/window_enumerator.hpp"

// A capture platform for the set-up's tests: a sound system that answers (with no devices) or cannot be
// reached, a fixed system version, and what the meeting signals see (no registry, the recording streams and
// windows a test sets).
namespace capture_fakes {

namespace cw = recorder_capture_windows;

class NoRegistry final : public cw::registry::RegistryReader {
public:
    std::unique_ptr<cw::registry::RegistryKey> open_key(cw::registry::RegistryRoot, std::string_view) const override {
        return nullptr;
    }
    std::unique_ptr<cw::registry::ChangeEvent> create_change_event() const override { return nullptr; }
};

// Everything the meeting signals read, as a test sets it.
struct SignalWorld {
    std::mutex mutex;
    std::vector<cw::sessions::CaptureSession> sessions;
    std::map<std::uint32_t, std::string> images;
    std::vector<cw::winwindows::TopLevelWindow> windows;
};

class WorldSessions final : public cw::sessions::CaptureSessions {
public:
    explicit WorldSessions(std::shared_ptr<SignalWorld> world) : world_(std::move(world)) {}
    std::expected<std::vector<cw::sessions::CaptureSession>, cw::sessions::SessionError> default_capture_sessions() override {
        std::lock_guard lock(world_->mutex);
        return world_->sessions;
    }

private:
    std::shared_ptr<SignalWorld> world_;
};

class WorldProcesses final : public cw::process::ProcessImages {
public:
    explicit WorldProcesses(std::shared_ptr<SignalWorld> world) : world_(std::move(world)) {}
    std::optional<std::string> image_path(std::uint32_t pid) const override {
        std::lock_guard lock(world_->mutex);
        const auto it = world_->images.find(pid);
        if (it == world_->images.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> own_image_path() const override { return "/usr/bin/norvexia-recorder"; }
    std::uint32_t own_pid() const override { return 1; }

private:
    std::shared_ptr<SignalWorld> world_;
};

class WorldWindows final : public cw::winwindows::WindowEnumerator {
public:
    explicit WorldWindows(std::shared_ptr<SignalWorld> world) : world_(std::move(world)) {}
    cw::winwindows::WindowEnumeration enumerate() override {
        std::lock_guard lock(world_->mutex);
        return {world_->windows, std::nullopt};
    }

private:
    std::shared_ptr<SignalWorld> world_;
};

inline cw::detector::SignalPorts signal_ports(const std::shared_ptr<SignalWorld>& world) {
    return {{std::make_shared<NoRegistry>(), std::make_shared<WorldSessions>(world),
             std::make_shared<WorldProcesses>(world), recorder_core::system_clock(), "ConsentStore"},
            std::make_shared<WorldWindows>(world)};
}

class FixedVersion final : public recorder_capture_windows::registry::VersionReader {
public:
    explicit FixedVersion(recorder_capture_windows::registry::WindowsVersion version) : version_(std::move(version)) {}
    recorder_capture_windows::registry::WindowsVersion read_windows_version() const override { return version_; }

private:
    recorder_capture_windows::registry::WindowsVersion version_;
};

// A sound server without devices, or one that cannot be reached (yet): then every look-up fails with
// `unreachable` as the system's text, until it comes up.
class FakeSoundSystem final : public recorder_capture_windows::wasapi::AudioHost {
public:
    explicit FakeSoundSystem(std::optional<std::string> unreachable) : unreachable_(std::move(unreachable)) {}
    void come_up() {
        std::lock_guard lock(mutex_);
        unreachable_.reset();
    }
    std::expected<std::string, recorder_capture_windows::wasapi::AudioError> sound_server() override {
        if (auto refused = refusal()) return std::unexpected(*refused);
        return std::string("test server 1.0");
    }
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, recorder_capture_windows::wasapi::AudioError>
    default_input_device() override {
        if (auto refused = refusal()) return std::unexpected(*refused);
        return nullptr;
    }
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, recorder_capture_windows::wasapi::AudioError>
    default_output_device() override {
        if (auto refused = refusal()) return std::unexpected(*refused);
        return nullptr;
    }
    std::string capture_mode() const override { return "test loopback"; }

private:
    std::optional<recorder_capture_windows::wasapi::AudioError> refusal() {
        std::lock_guard lock(mutex_);
        if (!unreachable_) return std::nullopt;
        return recorder_capture_windows::wasapi::AudioError{recorder_capture_windows::wasapi::AudioErrorKind::Backend,
                                                            *unreachable_};
    }

    std::mutex mutex_;
    std::optional<std::string> unreachable_;
};

inline std::shared_ptr<recorder_capture_windows::CapturePlatform> platform(
    std::optional<std::string> unreachable, recorder_capture_windows::registry::WindowsVersion version = {},
    const std::shared_ptr<SignalWorld>& world = std::make_shared<SignalWorld>()) {
    auto p = std::make_shared<recorder_capture_windows::CapturePlatform>();
    p->system_name = "Linux";
    p->audio_host = std::make_shared<FakeSoundSystem>(std::move(unreachable));
    p->version_reader = std::make_shared<FixedVersion>(std::move(version));
    p->signals = signal_ports(world);
    return p;
}

}  // namespace capture_fakes
