#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace recorder_core::api {

// How long each phase of one exchange may take.
struct HttpTimeouts {
    std::chrono::milliseconds connect{30'000};
    // From the start of the request until the answer's head has arrived, sending the body included.
    std::chrono::milliseconds head{30'000};
    // When set, `head` is not counted from the start: the request is aborted when no byte went out and no
    // head arrived for this long. An hour-long recording cannot go out within one fixed limit on a slow
    // link, but a stalled one must not hang the uploader.
    std::optional<std::chrono::milliseconds> no_progress;
    // Reading the answer's body, counted from the arrival of its head.
    std::chrono::milliseconds body{30'000};
    // When set, the whole exchange, from the start until the body's end, ends within this.
    std::optional<std::chrono::milliseconds> total;
};

// A file streamed into a multipart part; the descriptor is owned by the part and closed after the request.
struct FilePart {
    int fd = -1;
    std::string filename;
    std::string content_type;
    // Total length when known; without it the body goes out in chunks.
    std::optional<std::uint64_t> size;
};

struct FormPart {
    std::string name;
    std::string text;              // used when `file` is absent
    std::optional<FilePart> file;
};

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    // Header lines "Name: value". The bearer header goes in `authorization` so it is never echoed anywhere.
    std::vector<std::string> headers;
    std::optional<std::string> authorization;
    std::optional<std::string> body;
    std::vector<FormPart> form;  // multipart/form-data when not empty
    // Redirects followed, at most this many. Only a GET without the bearer header follows them, and never
    // from https to http; every other request gets the 3xx answer itself.
    int max_redirects = 0;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // False when the body could not be read completely within its limit.
    bool body_complete = true;

    // The first value of a header, names compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailureKind {
    // The request could not be built: an unusable address or header value. Nothing reached the network.
    Builder,
    // Connecting, TLS, sending, or waiting for the head failed.
    Send,
    // A redirect led to an address that is refused (https to http, another scheme), or there were too many.
    Redirect,
};

struct HttpFailure {
    HttpFailureKind kind;
    std::string detail;  // the library's own description of what went wrong
};

// One blocking exchange over libcurl: certificate checks on against the system's roots, http and https
// only, no user agent, redirects as the request allows. `timeouts.total` covers every hop together.
// Each exchange is logged at debug under "http_client": method, path, status or failure, time; never a
// header, a body or the token. Thread-safe; every call uses its own handle.
std::expected<HttpResponse, HttpFailure> http_exchange(HttpRequest request, const HttpTimeouts& timeouts);

// The address a redirect from `from` to `location` (absolute or relative) leads to, or why it is refused.
std::expected<std::string, std::string> redirect_target(const std::string& from, const std::string& location);

}  // namespace recorder_core::api
