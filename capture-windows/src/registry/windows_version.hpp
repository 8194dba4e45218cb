#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "registry/registry_reader.hpp"

namespace recorder_capture_windows::registry {

// Builds 1 to 10239 are older than the oldest supported system; build 0 means the build is not known.
inline constexpr std::uint32_t MIN_WINDOWS_BUILD = 10240;
// From this build on the privacy consent store reports which application uses the microphone.
inline constexpr std::uint32_t CONSENT_STORE_MIN_BUILD = 18362;

// The user's text that refuses a build older than the oldest supported one; none for a supported build and
// for build 0 (not known).
std::optional<std::string> unsupported_build_refusal(std::uint32_t build);

// What a system without the consent store means for the meeting detection (also shown as a warning).
inline constexpr std::string_view NO_CONSENT_STORE_WARNING =
    "Tato verze Windows neumí ohlásit, která aplikace používá mikrofon — schůzku poznáme jen z titulku okna, "
    "takže nahrávání někdy bude potřeba spustit ručně.";

// The running system's version.
struct WindowsVersion {
    std::string display_version;
    std::uint32_t build = 0;
    bool consent_store = false;

    bool operator==(const WindowsVersion&) const = default;
};

// The version with `consent_store` derived from the build.
WindowsVersion windows_version(std::string display_version, std::uint32_t build);

// The build number of a "CurrentBuildNumber" text: the leading decimal digits after trimming white space,
// 0 when there are none or they do not fit 32 bits.
std::uint32_t parse_build_number(std::string_view text);

// Where the running system's version comes from; every call reads it afresh.
class VersionReader {
public:
    virtual ~VersionReader() = default;
    // Never fails: a version that cannot be read has build 0, an empty display version and no consent
    // store (and the reason is logged).
    virtual WindowsVersion read_windows_version() const = 0;
};

// The version from the registry's "SOFTWARE\Microsoft\Windows NT\CurrentVersion" under the local machine.
class RegistryVersionReader final : public VersionReader {
public:
    explicit RegistryVersionReader(std::shared_ptr<const RegistryReader> registry);
    WindowsVersion read_windows_version() const override;

private:
    std::shared_ptr<const RegistryReader> registry_;
};

}  // namespace recorder_capture_windows::registry
