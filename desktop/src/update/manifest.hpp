#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvexia_recorder_lib::update {

// The name of this build's platform in the manifest's `platforms`.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* UPDATE_PLATFORM = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* UPDATE_PLATFORM = "linux-aarch64";
#else
#error "no update platform name for this architecture"
#endif

struct PlatformPackage {
    std::string url;
    // The whole .minisig text.
    std::string signature;
};

// The release manifest at the update endpoint:
// {"version": "0.1.6", "notes": "...", "pub_date": "...",
//  "platforms": {"linux-x86_64": {"url": "https://...", "signature": "untrusted comment: ...\n..."}}}
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The entry for `platform`, when the release has one. Entries of other platforms are not read.
    std::optional<PlatformPackage> package;
};

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace norvexia_recorder_lib::update
