#include "update/package_download.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "update/address.hpp"

namespace norvexia_recorder_lib::update {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
    const DownloadLimits* limits = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    CURL* curl = nullptr;
    // Of the answer being received; a redirect's answer is replaced by the next one.
    long status = 0;
    std::optional<std::uint64_t> total;
    std::vector<std::uint8_t> body;
    SteadyClock::time_point last_byte = SteadyClock::now();
    curl_off_t seen = 0;
    std::optional<std::string> failure;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t->last_byte = SteadyClock::now();
    if (line.starts_with("HTTP/")) {
        t->total.reset();
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
        // An interim answer (1xx) or a redirect that curl follows is not the package's answer.
        if ((t->status >= 100 && t->status < 200) || (t->status >= 300 && t->status < 400)) return line.size();
        if (t->status < 200 || t->status > 299) {
            t->failure = "the download was answered with status " + std::to_string(t->status);
            return 0;
        }
        if (t->total && *t->total > t->limits->max_bytes) {
            t->failure = "the package is announced with " + std::to_string(*t->total) + " bytes, more than " +
                         std::to_string(t->limits->max_bytes);
            return 0;
        }
        if (t->total) t->body.reserve(static_cast<std::size_t>(*t->total));
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && equal_ignoring_case(line.substr(0, colon), "content-length")) {
        const auto value = trimmed(line.substr(colon + 1));
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size()) t->total = length;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The body of an answer that is not the package (a redirect curl does not follow) is no chunk of it.
    if (t->status < 200 || t->status > 299) return n;
    if (t->body.size() + n > t->limits->max_bytes) {
        t->failure = "the package is larger than " + std::to_string(t->limits->max_bytes) + " bytes";
        return 0;
    }
    t->body.insert(t->body.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + n);
    t->last_byte = SteadyClock::now();
    if (n > 0 && *t->on_chunk) (*t->on_chunk)(n, t->total);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = SteadyClock::now();
    if (now_received != t->seen) {
        t->seen = now_received;
        t->last_byte = now;
    }
    if (now - t->last_byte > t->limits->stall) {
        t->failure = "nothing was received for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t->limits->stall).count()) + " s";
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, UpdateError> download_package(const Update& update, const ChunkCallback& on_chunk,
                                                                       const std::function<void()>& on_complete,
                                                                       const DownloadLimits& limits) {
    auto fail = [](std::string description) {
        return std::unexpected(UpdateError{UpdateErrorKind::Transfer, std::move(description)});
    };
    if (auto usable = check_update_address(update.url, update.plain_http_loopback); !usable) return fail(usable.error());
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("the HTTP client cannot be set up");
    CURL* c = curl.get();

    Transfer t;
    t.limits = &limits;
    t.on_chunk = &on_chunk;
    t.curl = c;
    char error[CURL_ERROR_SIZE] = {0};
    const char* protocols = update.plain_http_loopback ? "http,https" : "https";
    curl_easy_setopt(c, CURLOPT_URL, update.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's answer to CONNECT is not the server's.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    if (t.failure) return fail(*t.failure);
    if (rc != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    if (t.status < 200 || t.status > 299) return fail("the download was answered with status " + std::to_string(t.status));
    if (on_complete) on_complete();
    return std::move(t.body);
}

}  // namespace norvexia_recorder_lib::update
