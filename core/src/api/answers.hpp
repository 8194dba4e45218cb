#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "api/requests.hpp"

namespace recorder_core::api {

// The server's success answers, read member by member: nothing when a required member is missing, null or
// of another type, or an optional one is of another type. Unknown members are ignored.
std::optional<UploadBody> upload_body_from_json(const nlohmann::json& answer);
std::optional<StatusResponse> status_from_json(const nlohmann::json& answer);
std::optional<Me> me_from_json(const nlohmann::json& answer);

}  // namespace recorder_core::api
