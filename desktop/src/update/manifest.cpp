#include "update/manifest.hpp"

#include "api/strict_json.hpp"

namespace norvexia_recorder_lib::update {

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    const auto json = recorder_core::api::parse_strict_json(text);
    if (!json) return std::unexpected(std::string("the manifest is not valid JSON"));
    recorder_core::api::JsonFields fields(*json);
    Manifest manifest;
    manifest.version = fields.required_string("version");
    manifest.notes = fields.optional_string("notes");
    manifest.pub_date = fields.optional_string("pub_date");
    const nlohmann::json* platforms = fields.optional_object("platforms");
    if (!fields.ok() || platforms == nullptr) {
        return std::unexpected(std::string("the manifest lacks a version or its platforms"));
    }
    const auto entry = platforms->find(std::string(platform));
    if (entry != platforms->end()) {
        recorder_core::api::JsonFields package(*entry);
        PlatformPackage found{package.required_string("url"), package.required_string("signature")};
        if (!package.ok()) {
            return std::unexpected("the manifest's entry for " + std::string(platform) + " lacks its url or signature");
        }
        manifest.package = std::move(found);
    }
    return manifest;
}

}  // namespace norvexia_recorder_lib::update
