#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_target.hpp"
#include "api/http_transport.hpp"
#include "api/requests.hpp"
#include "error/api_error.hpp"

namespace recorder_core::api {

inline constexpr int API_REQUEST_TIMEOUT_S = 30;

struct ApiClientOptions {
    // The small JSON requests: 30 s until the answer's head, 30 s for its body.
    HttpTimeouts requests{};
    // The upload: 30 s to connect, aborted after 30 s without progress (sending, then waiting for the
    // head), 30 s for the body of the answer.
    HttpTimeouts upload{.no_progress = std::chrono::seconds(API_REQUEST_TIMEOUT_S), .total = std::nullopt};
};

// The client of the user's meeting-notes server. Blocking; one client may be used by several threads.
class ApiClient {
public:
    // A client with a target of its own: the address trimmed of white space and trailing "/", no token.
    static std::expected<std::shared_ptr<ApiClient>, ApiError> create(std::string_view server_address,
                                                                      ApiClientOptions options = {});
    // A client that sends to a target shared with others (the application's).
    static std::shared_ptr<ApiClient> for_target(std::shared_ptr<ApiTarget> target, ApiClientOptions options = {});

    const std::shared_ptr<ApiTarget>& target() const { return target_; }
    // The base address followed directly by `path`.
    std::string url(std::string_view path) const;

    std::expected<UploadBody, ApiError> upload_recording(const UploadMeta& meta, const std::filesystem::path& file);
    std::expected<StatusResponse, ApiError> recording_status(std::string_view server_id);
    std::expected<Me, ApiError> me();

    // POST of a JSON text without the device token (the pairing requests). Gives the strictly parsed JSON
    // of a 2xx answer, `Decode` when it does not parse, or the mapped error of any other status.
    std::expected<nlohmann::json, ApiError> post_json(std::string_view path, std::string body);

private:
    ApiClient(std::shared_ptr<ApiTarget> target, ApiClientOptions options)
        : target_(std::move(target)), options_(std::move(options)) {}

    std::expected<nlohmann::json, ApiError> get_authorized(std::string_view path);
    // Sends and maps: transport failures to Network, non-2xx to the server's error, 2xx to parsed JSON.
    std::expected<nlohmann::json, ApiError> exchange(HttpRequest request, const HttpTimeouts& timeouts,
                                                     std::uint64_t token_generation);

    std::shared_ptr<ApiTarget> target_;
    ApiClientOptions options_;
};

}  // namespace recorder_core::api
