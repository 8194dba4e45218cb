#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/minisign_key.hpp"
#include "testsupport/temp_dir.hpp"
#include "update/manifest.hpp"

namespace update_fixture {

namespace lib = norvexia_recorder_lib;

// The application (fake shell, real database) with its updater aimed at a loopback release server and a
// signing key of its own, made by minisign.
struct UpdateFixture {
    testsupport::TempDir keys;
    testsupport::MinisignKey key = testsupport::MinisignKey::generate(keys.path(), "release");
    testsupport::HttpServer releases;
    app_fixture::AppFixture app{true, context(releases, key)};

    static lib::config::AppContext context(const testsupport::HttpServer& releases, const testsupport::MinisignKey& key) {
        auto context = lib::config::generate_context({}).value();
        context.config.updater.endpoints = {releases.base_url() + "/latest.json"};
        context.config.updater.pubkey = key.public_key_setting();
        context.config.updater.plain_http_loopback = true;
        return context;
    }

    std::string package_url() const { return releases.base_url() + "/releases/norvexia-recorder"; }

    // A manifest that offers `version` with a package for this platform.
    static std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                                std::optional<std::string> notes = std::nullopt) {
        nlohmann::ordered_json m;
        m["version"] = version;
        m["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
        m["pub_date"] = "2025-03-01T10:00:00Z";
        m["platforms"][lib::update::UPDATE_PLATFORM] = {{"url", url}, {"signature", signature}};
        return m.dump();
    }

    // Publishes `package` as release `version`, signed with the trusted comment "version=<version>".
    void publish(const std::string& version, const std::string& package, std::optional<std::string> notes = std::nullopt) {
        const std::string signature = key.sign(package, "timestamp:1740823200\tfile:norvexia-recorder\tversion=" + version);
        releases.script("GET", "/latest.json", {testsupport::Reply::json(200, manifest(version, package_url(), signature, notes))});
        testsupport::Reply body;
        body.body = package;
        body.content_type = "application/octet-stream";
        releases.script("GET", "/releases/norvexia-recorder", {body});
    }
};

}  // namespace update_fixture
