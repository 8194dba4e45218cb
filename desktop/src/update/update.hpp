#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace norvexia_recorder_lib::update {

// The limit of each request the updater makes for a check.
inline constexpr std::chrono::milliseconds UPDATE_REQUEST_TIMEOUT{20'000};

// A newer release that the updater found, with everything installing it needs.
struct Update {
    std::string version;
    // The release notes as the manifest gives them.
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The package for this platform and its whole .minisig text.
    std::string url;
    std::string signature;
    // The updater public key the package must be signed with (the setting's text).
    std::string pubkey;
    // Test builds only: the package may come over plain http from this computer.
    bool plain_http_loopback = false;
};

}  // namespace norvexia_recorder_lib::update
