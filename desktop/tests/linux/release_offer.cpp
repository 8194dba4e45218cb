#include "release_offer.hpp"

#include <nlohmann/json.hpp>

#include "testsupport/minisign_key.hpp"

namespace release_offer {

void offer(testsupport::HttpServer& releases, const std::string& version, const std::string& signed_bytes,
           testsupport::Reply served) {
    const testsupport::MinisignKey key(std::string(NORVEXIA_RELEASE_KEY_DIR) + "/test.key",
                                       std::string(NORVEXIA_RELEASE_KEY_DIR) + "/test.pub");
    nlohmann::ordered_json manifest;
    manifest["version"] = version;
    manifest["notes"] = "Opravy";
    manifest["pub_date"] = "2025-03-01T10:00:00Z";
    manifest["platforms"]["linux-x86_64"] = {{"url", releases.base_url() + "/norvexia-recorder"},
                                             {"signature", key.sign(signed_bytes, "version=" + version)}};
    releases.script("GET", "/latest.json", {testsupport::Reply::json(200, manifest.dump())});
    served.content_type = "application/octet-stream";
    releases.script("GET", "/norvexia-recorder", {std::move(served)});
}

testsupport::Reply package(std::string bytes) {
    testsupport::Reply reply;
    reply.body = std::move(bytes);
    return reply;
}

}  // namespace release_offer
