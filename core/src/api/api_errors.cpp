#include "api/api_errors.hpp"

#include <limits>

#include "api/strict_json.hpp"
#include "api/text.hpp"

namespace recorder_core::api {

std::optional<std::string_view> reason_phrase(int status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

bool is_permanent(int status) {
    return status >= 400 && status <= 499 && status != 408 && status != 425 && status != 429;
}

std::optional<std::int64_t> parse_retry_after(std::string_view value) {
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    }
    const auto seconds = parse_decimal_i64(trim_whitespace(value));
    if (!seconds || *seconds < 0) return std::nullopt;
    return std::min(*seconds, RETRY_AFTER_CAP_S);
}

ApiError api_error_from_response(const HttpResponse& response, std::uint64_t token_generation) {
    if (response.status == 401) return ApiError(ApiError::Unauthorized{token_generation});
    std::optional<std::int64_t> retry_after;
    if (auto value = response.header("retry-after")) retry_after = parse_retry_after(*value);

    std::optional<std::string> code;
    if (response.body_complete) {
        if (auto parsed = parse_strict_json(replace_invalid_utf8(response.body))) {
            JsonFields fields(*parsed);
            auto error = fields.optional_string("error");
            if (fields.ok()) code = std::move(error);
        }
    }
    if (!code) {
        auto phrase = reason_phrase(response.status);
        code = phrase ? std::string(*phrase) : std::string("unknown");
    }
    return ApiError(ApiError::Server{static_cast<std::uint16_t>(response.status), std::move(*code),
                                     is_permanent(response.status), retry_after});
}

ApiError decode_error() { return ApiError(ApiError::Decode{"error decoding response body"}); }

}  // namespace recorder_core::api
