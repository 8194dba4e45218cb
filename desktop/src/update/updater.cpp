#include "update/updater.hpp"

#include "api/http_transport.hpp"
#include "update/address.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "version/server_version.hpp"

namespace norvexia_recorder_lib::update {

std::expected<Updater, std::string> Updater::build(UpdaterConfig config) {
    if (config.endpoint.empty()) return std::unexpected(std::string("no update endpoint is configured"));
    if (auto usable = check_update_address(config.endpoint, config.plain_http_loopback); !usable) {
        return std::unexpected("the update endpoint cannot be used: " + usable.error());
    }
    if (config.pubkey.empty()) return std::unexpected(std::string("no updater public key is configured"));
    if (auto key = minisign::parse_public_key_setting(config.pubkey); !key) {
        return std::unexpected("the updater public key cannot be used: " + key.error());
    }
    return Updater(std::move(config));
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    recorder_core::api::HttpRequest request;
    request.method = "GET";
    request.url = config_.endpoint;
    request.headers.push_back("Accept: application/json");
    recorder_core::api::HttpTimeouts limits;
    limits.connect = config_.request_timeout;
    limits.head = config_.request_timeout;
    limits.body = config_.request_timeout;
    limits.total = config_.request_timeout;
    auto response = recorder_core::api::http_exchange(request, limits);
    if (!response) return std::unexpected("the manifest request failed: " + response.error().detail);
    if (response->status < 200 || response->status > 299) {
        return std::unexpected("the update endpoint answered with status " + std::to_string(response->status));
    }
    if (!response->body_complete) return std::unexpected(std::string("the manifest could not be read whole"));
    auto manifest = parse_manifest(response->body, config_.platform);
    if (!manifest) return std::unexpected(manifest.error());
    if (!version::is_newer(manifest->version, config_.running_version)) return std::optional<Update>();
    if (!manifest->package) {
        return std::unexpected("the release " + manifest->version + " has no package for " + config_.platform);
    }
    if (auto usable = check_update_address(manifest->package->url, config_.plain_http_loopback); !usable) {
        return std::unexpected("the package address cannot be used: " + usable.error());
    }
    Update update;
    update.version = manifest->version;
    update.notes = manifest->notes;
    update.pub_date = manifest->pub_date;
    update.url = manifest->package->url;
    update.signature = manifest->package->signature;
    update.pubkey = config_.pubkey;
    update.plain_http_loopback = config_.plain_http_loopback;
    return std::optional<Update>(std::move(update));
}

}  // namespace norvexia_recorder_lib::update
