#pragma once

#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::windows {

// The Windows registry: keys opened with RegOpenKeyExW for KEY_READ, values read with RegQueryValueExW,
// subkeys listed with RegEnumKeyExW, and changes of a key's whole subtree (names and values) announced
// through RegNotifyChangeKeyValue to an auto-reset event object.
class Win32RegistryReader final : public registry::RegistryReader {
public:
    std::unique_ptr<registry::RegistryKey> open_key(registry::RegistryRoot root, std::string_view path) const override;
    std::unique_ptr<registry::ChangeEvent> create_change_event() const override;
};

}  // namespace recorder_capture_windows::windows
