#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/capture_platform.hpp"

// A capture platform for the set-up's tests: a sound system that answers (with no devices) or cannot be
// reached, and a fixed system version.
namespace capture_fakes {

class FixedVersion final : public recorder_capture_windows::registry::VersionReader {
public:
    explicit FixedVersion(recorder_capture_windows::registry::WindowsVersion version) : version_(std::move(version)) {}
    recorder_capture_windows::registry::WindowsVersion read_windows_version() const override { return version_; }

private:
    recorder_capture_windows::registry::WindowsVersion version_;
};

class FakeSoundSystem final : public recorder_capture_windows::wasapi::AudioHost {
public:
    // Without `unreachable` the server answers.
    explicit FakeSoundSystem(std::optional<std::string> unreachable) : unreachable_(std::move(unreachable)) {}
    std::expected<std::string, recorder_capture_windows::wasapi::AudioError> sound_server() override {
        if (unreachable_) {
            return std::unexpected(recorder_capture_windows::wasapi::AudioError{
                recorder_capture_windows::wasapi::AudioErrorKind::Backend, *unreachable_});
        }
        return std::string("test server 1.0");
    }
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, recorder_capture_windows::wasapi::AudioError>
    default_input_device() override {
        return nullptr;
    }
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, recorder_capture_windows::wasapi::AudioError>
    default_output_device() override {
        return nullptr;
    }
    std::string capture_mode() const override { return "test loopback"; }

private:
    std::optional<std::string> unreachable_;
};

inline std::shared_ptr<recorder_capture_windows::CapturePlatform> platform(
    std::optional<std::string> unreachable, recorder_capture_windows::registry::WindowsVersion version = {}) {
    auto p = std::make_shared<recorder_capture_windows::CapturePlatform>();
    p->system_name = "Linux";
    p->audio_host = std::make_shared<FakeSoundSystem>(std::move(unreachable));
    p->version_reader = std::make_shared<FixedVersion>(std::move(version));
    return p;
}

}  // namespace capture_fakes
