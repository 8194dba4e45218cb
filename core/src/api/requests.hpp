#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::api {

// The description sent with a recording.
struct UploadMeta {
    std::string client_id;
    std::int64_t started_at = 0;
    std::int64_t duration_ms = 0;
    std::optional<std::string> title_hint;
    std::string platform;
    std::string app_version;
};

// Compact JSON, members in the order the server documents; `title_hint` left out when absent.
std::string upload_meta_json(const UploadMeta& meta);

// "audio/ogg", "audio/wav" or "application/octet-stream" by the file name's extension (any case).
std::string audio_content_type(std::string_view file_name);

struct UploadBody {
    std::string id;
    std::string status;
};

struct StatusResponse {
    std::string id;
    std::string status;
    std::string title;
    std::string web_url;
    std::optional<std::string> error;
};

struct Me {
    std::string email;
    std::string device_name;
    std::optional<std::string> name;
};

}  // namespace recorder_core::api
