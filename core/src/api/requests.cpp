#include "api/requests.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace recorder_core::api {

std::string upload_meta_json(const UploadMeta& meta) {
    nlohmann::ordered_json j;
    j["client_id"] = meta.client_id;
    j["started_at"] = meta.started_at;
    j["duration_ms"] = meta.duration_ms;
    if (meta.title_hint) j["title_hint"] = *meta.title_hint;
    j["platform"] = meta.platform;
    j["app_version"] = meta.app_version;
    // Invalid UTF-8 in a title is replaced rather than aborting the upload.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string audio_content_type(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(file_name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "ogg" || ext == "oga" || ext == "opus" || ext == "spx") return "audio/ogg";
    if (ext == "wav" || ext == "wave") return "audio/wav";
    return "application/octet-stream";
}

}  // namespace recorder_core::api
