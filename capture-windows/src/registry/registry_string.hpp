#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::registry {

// The largest value `read_registry_string` reads, in bytes.
inline constexpr std::size_t REGISTRY_STRING_BYTES = 512;

// The value `value_name` of an open key as text: its bytes taken as UTF-16 (little-endian, at most 256
// units, an odd last byte dropped, unpaired surrogates replaced by U+FFFD) without the NUL characters at its
// end. None when the value is missing, cannot be read or is longer than 512 bytes. The type is not tested.
std::optional<std::string> read_registry_string(const RegistryKey& key, std::string_view value_name);

// The text encoded as UTF-16 with one 0 unit appended: the form the system's registry calls take key paths
// and value names in. Invalid UTF-8 sequences become U+FFFD.
std::u16string to_wide_nul(std::string_view text);

// UTF-16 units as UTF-8 text, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace recorder_capture_windows::registry
