#include "linux/linux_registry_reader.hpp"

namespace recorder_capture_windows::linux {

std::unique_ptr<registry::RegistryKey> LinuxRegistryReader::open_key(registry::RegistryRoot, std::string_view) const {
    return nullptr;
}

std::unique_ptr<registry::ChangeEvent> LinuxRegistryReader::create_change_event() const { return nullptr; }

}  // namespace recorder_capture_windows::linux
