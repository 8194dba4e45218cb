#include "update/update_info.hpp"

namespace norvexia_recorder_lib::update {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json update_info_json(const std::optional<UpdateInfo>& value) {
    if (!value) return nullptr;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["version"] = value->version;
    object["notes"] = optional_text(value->notes);
    object["url"] = optional_text(value->url);
    object["installable"] = value->installable;
    return object;
}

void serialize_update_info(const std::optional<UpdateInfo>& value, std::string& writer) {
    // Texts from a manifest or a server are not trusted to be UTF-8; a bad byte must not end the reply.
    writer += update_info_json(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json update_progress_json(const UpdateProgress& progress) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["downloaded"] = progress.downloaded;
    object["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
    return object;
}

}  // namespace norvexia_recorder_lib::update
