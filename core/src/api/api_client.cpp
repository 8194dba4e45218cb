#include "api/api_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "api/answers.hpp"
#include "api/api_errors.hpp"
#include "api/strict_json.hpp"
#include "api/text.hpp"

namespace recorder_core::api {

namespace {

ApiError network_error(const HttpFailure& failure, const std::string& url) {
    if (failure.kind == HttpFailureKind::Builder) return ApiError(ApiError::Network{"builder error", failure.detail});
    return ApiError(ApiError::Network{"error sending request for url (" + url + ")", failure.detail});
}

}  // namespace

std::expected<std::shared_ptr<ApiClient>, ApiError> ApiClient::create(std::string_view server_address,
                                                                     ApiClientOptions options) {
    auto target = std::make_shared<ApiTarget>(trim_trailing_slashes(server_address));
    return for_target(std::move(target), std::move(options));
}

std::shared_ptr<ApiClient> ApiClient::for_target(std::shared_ptr<ApiTarget> target, ApiClientOptions options) {
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(target), std::move(options)));
}

std::string ApiClient::url(std::string_view path) const { return target_->base_url() + std::string(path); }

std::expected<nlohmann::json, ApiError> ApiClient::exchange(HttpRequest request, const HttpTimeouts& timeouts,
                                                            std::uint64_t token_generation) {
    const std::string url = request.url;
    auto response = http_exchange(std::move(request), timeouts);
    if (!response) return std::unexpected(network_error(response.error(), url));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(api_error_from_response(*response, token_generation));
    }
    if (!response->body_complete) return std::unexpected(decode_error());
    auto parsed = parse_strict_json(response->body);
    if (!parsed) return std::unexpected(decode_error());
    return std::move(*parsed);
}

std::expected<nlohmann::json, ApiError> ApiClient::get_authorized(std::string_view path) {
    const auto target = target_->snapshot();
    if (!target.token) return std::unexpected(ApiError(ApiError::Unauthorized{target.generation}));
    HttpRequest request;
    request.method = "GET";
    request.url = target.base_url + std::string(path);
    request.authorization = "Bearer " + *target.token;
    return exchange(std::move(request), options_.requests, target.generation);
}

std::expected<UploadBody, ApiError> ApiClient::upload_recording(const UploadMeta& meta,
                                                                const std::filesystem::path& file) {
    std::string meta_text = upload_meta_json(meta);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ApiError(IoError::from_errno(errno)));
    FilePart audio;
    audio.fd = fd;
    audio.filename = file.filename().string();
    audio.content_type = audio_content_type(audio.filename);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) audio.size = static_cast<std::uint64_t>(st.st_size);

    const auto target = target_->snapshot();
    if (!target.token) {
        ::close(fd);
        return std::unexpected(ApiError(ApiError::Unauthorized{target.generation}));
    }
    HttpRequest request;
    request.method = "POST";
    request.url = target.base_url + "/api/recordings";
    request.authorization = "Bearer " + *target.token;
    request.form.push_back(FormPart{"meta", std::move(meta_text), std::nullopt});
    request.form.push_back(FormPart{"audio", {}, std::move(audio)});

    auto json = exchange(std::move(request), options_.upload, target.generation);
    if (!json) return std::unexpected(json.error());
    auto body = upload_body_from_json(*json);
    if (!body) return std::unexpected(decode_error());
    return std::move(*body);
}

std::expected<StatusResponse, ApiError> ApiClient::recording_status(std::string_view server_id) {
    auto json = get_authorized("/api/recordings/" + percent_encode_segment(server_id));
    if (!json) return std::unexpected(json.error());
    auto status = status_from_json(*json);
    if (!status) return std::unexpected(decode_error());
    return std::move(*status);
}

std::expected<Me, ApiError> ApiClient::me() {
    auto json = get_authorized("/api/me");
    if (!json) return std::unexpected(json.error());
    auto me = me_from_json(*json);
    if (!me) return std::unexpected(decode_error());
    return std::move(*me);
}

std::expected<nlohmann::json, ApiError> ApiClient::post_json(std::string_view path, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url(path);
    request.headers.push_back("Content-Type: application/json");
    request.body = std::move(body);
    return exchange(std::move(request), options_.requests, target_->generation());
}

}  // namespace recorder_core::api
