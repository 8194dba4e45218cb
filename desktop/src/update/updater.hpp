#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "update/update.hpp"

namespace norvexia_recorder_lib::update {

struct UpdaterConfig {
    // The manifest's address ("…/latest.json").
    std::string endpoint;
    // The updater public key: the whole minisign public-key file in base64.
    std::string pubkey;
    std::string running_version;
    std::string platform;
    // Test builds only: plain http to this computer is accepted.
    bool plain_http_loopback = false;
    std::chrono::milliseconds request_timeout = UPDATE_REQUEST_TIMEOUT;
};

// Reads the release manifest and tells whether it offers a newer version for this platform.
class Updater {
public:
    // Fails when the endpoint or the key cannot be used.
    static std::expected<Updater, std::string> build(UpdaterConfig config);

    // The newer release, none when the manifest's version is not newer than the running one, or why the
    // manifest could not be had. A newer release without a package for this platform is a failure.
    std::expected<std::optional<Update>, std::string> check() const;

private:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
    UpdaterConfig config_;
};

}  // namespace norvexia_recorder_lib::update
