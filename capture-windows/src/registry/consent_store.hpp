#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/mic_users.hpp"
#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::registry {

// The microphone's part of the privacy consent store, under the current user: one subkey per packaged
// application, and under "NonPackaged" one per classic application named by its path with '#' for '\'.
inline constexpr std::string_view CONSENT_STORE_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

// The names of all subkeys of an open key in the registry's order, up to the first index that fails.
std::vector<std::string> enum_subkeys(const RegistryKey& key);

// The applications whose "LastUsedTimeStop" is 0 (using the microphone now), without `own_exe`. None when
// the consent store key cannot be opened.
std::optional<MicUsers> consent_store_users(const RegistryReader& registry, std::string_view own_exe);

}  // namespace recorder_capture_windows::registry
