#pragma once

#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::linux {

// The registry of a system that has none: no key opens, and there is no change event to wait on, so the
// microphone-use watcher always takes the sound server's streams and paces itself by its plain wait.
class LinuxRegistryReader final : public registry::RegistryReader {
public:
    std::unique_ptr<registry::RegistryKey> open_key(registry::RegistryRoot root, std::string_view path) const override;
    std::unique_ptr<registry::ChangeEvent> create_change_event() const override;
};

}  // namespace recorder_capture_windows::linux
