#include "version/server_version.hpp"

#include <charconv>

#include "api/http_transport.hpp"
#include "api/strict_json.hpp"
#include "api/text.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::version {

namespace {

using recorder_core::api::trim_whitespace;

// As an ordinary HTTP client does: a moved endpoint is followed, a loop is not.
constexpr int kMaxRedirects = 10;

struct VersionBody {
    std::optional<std::string> version;
    std::optional<std::string> url;
};

std::expected<VersionBody, std::string> fetch(const std::string& server_url, std::chrono::milliseconds timeout) {
    std::string base = server_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    recorder_core::api::HttpRequest request;
    request.method = "GET";
    request.url = base + "/api/app-version";
    request.max_redirects = kMaxRedirects;
    recorder_core::api::HttpTimeouts limits;
    limits.connect = timeout;
    limits.head = timeout;
    limits.body = timeout;
    // The check blocks its caller: the one limit covers the whole exchange, not each phase of it.
    limits.total = timeout;
    auto response = recorder_core::api::http_exchange(request, limits);
    if (!response) {
        switch (response.error().kind) {
            case recorder_core::api::HttpFailureKind::Builder: return std::unexpected("builder error");
            case recorder_core::api::HttpFailureKind::Redirect:
                return std::unexpected("error following redirect for url (" + request.url + ")");
            case recorder_core::api::HttpFailureKind::Send: break;
        }
        return std::unexpected("error sending request for url (" + request.url + ")");
    }
    if (response->status < 200 || response->status > 299) return std::unexpected("HTTP " + std::to_string(response->status));
    auto json = response->body_complete ? recorder_core::api::parse_strict_json(response->body) : std::nullopt;
    if (!json) return std::unexpected("error decoding response body");
    recorder_core::api::JsonFields fields(*json);
    VersionBody body{fields.optional_string("version"), fields.optional_string("url")};
    if (!fields.ok()) return std::unexpected("error decoding response body");
    return body;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(const std::string& version) {
    std::string text = trim_whitespace(version);
    std::size_t start = 0;
    while (start < text.size() && text[start] == 'v') ++start;
    std::string_view rest = std::string_view(text).substr(start);
    std::vector<std::uint64_t> parts;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        std::size_t n = 0;
        while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
        std::uint64_t value = 0;
        if (n > 0) {
            auto [end, ec] = std::from_chars(part.data(), part.data() + n, value);
            if (ec != std::errc()) value = 0;
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer(const std::string& candidate, const std::string& running) {
    const auto a = parse_version_parts(candidate);
    const auto b = parse_version_parts(running);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

ServerVersionCheck check_server_version(recorder_core::queue::QueueDb& db, const std::string& server_url, Force force,
                                        const VersionCheckOptions& options) {
    ServerVersionCheck result;
    const auto now = [&] { return recorder_core::unix_s(options.clock->wall_now()); };
    bool throttled = false;
    if (force == Force::No) {
        auto stored = db.get_setting("last_version_check_s");
        if (stored && *stored) {
            if (auto previous = recorder_core::api::parse_decimal_i64(**stored)) {
                const std::int64_t difference = now() - *previous;
                throttled = difference >= 0 && difference < VERSION_CHECK_INTERVAL_S;
            }
        }
    }
    if (!throttled) {
        auto body = fetch(server_url, options.timeout);
        if (!body) {
            recorder_core::logging::logger("norvexia_recorder_lib::version")
                ->debug("kontrola verze na serveru Norvexia selhala: {}", body.error());
            result.failure = body.error();
        } else {
            std::optional<std::string> version;
            if (body->version) {
                std::string trimmed = trim_whitespace(*body->version);
                if (!trimmed.empty()) version = std::move(trimmed);
            }
            std::optional<std::string> url;
            if (version && body->url && !trim_whitespace(*body->url).empty()) url = body->url;
            (void)db.set_setting("last_version_check_s", std::to_string(now()));
            (void)(version ? db.set_setting("latest_version", *version) : db.delete_setting("latest_version"));
            (void)(url ? db.set_setting("latest_version_url", *url) : db.delete_setting("latest_version_url"));
        }
    }
    auto latest = db.get_setting("latest_version");
    if (latest && *latest && is_newer(**latest, options.running_version)) {
        auto url = db.get_setting("latest_version_url");
        result.newer = ServerVersion{**latest, url ? *url : std::nullopt};
    }
    return result;
}

}  // namespace norvexia_recorder_lib::version
