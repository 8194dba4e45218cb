#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::windows {

// Hears from the system's device enumerator (IMMNotificationClient) when the default input or output
// device of the console role changes, and calls `on_change` on the system's notification thread. After
// the watch is gone `on_change` is never called again.
class DefaultDeviceWatch {
public:
    static std::expected<std::unique_ptr<DefaultDeviceWatch>, wasapi::AudioError> start(std::function<void()> on_change);
    ~DefaultDeviceWatch();
    DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
    DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

private:
    struct Registration;
    explicit DefaultDeviceWatch(std::unique_ptr<Registration> registration);

    std::unique_ptr<Registration> registration_;
};

}  // namespace recorder_capture_windows::windows
