#include "api/answers.hpp"

#include "api/strict_json.hpp"

namespace recorder_core::api {

std::optional<UploadBody> upload_body_from_json(const nlohmann::json& answer) {
    JsonFields fields(answer);
    UploadBody body{fields.required_string("id"), fields.required_string("status")};
    if (!fields.ok()) return std::nullopt;
    return body;
}

std::optional<StatusResponse> status_from_json(const nlohmann::json& answer) {
    JsonFields fields(answer);
    StatusResponse status;
    status.id = fields.required_string("id");
    status.status = fields.required_string("status");
    status.title = fields.required_string("title");
    status.web_url = fields.required_string("web_url");
    status.error = fields.optional_string("error");
    if (!fields.ok()) return std::nullopt;
    return status;
}

std::optional<Me> me_from_json(const nlohmann::json& answer) {
    JsonFields fields(answer);
    Me me;
    me.email = fields.required_string("email");
    me.device_name = fields.required_string("device_name");
    me.name = fields.optional_string("name");
    if (!fields.ok()) return std::nullopt;
    return me;
}

}  // namespace recorder_core::api
