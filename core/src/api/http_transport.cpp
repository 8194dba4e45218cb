#include "api/http_transport.hpp"

#include <cstdlib>

#include "logging/log.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace recorder_core::api {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bodies beyond this size are not a valid answer of the server; reading stops.
constexpr std::size_t max_body_bytes = 16 << 20;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Header values reach the wire verbatim, so a control character in one would split or corrupt the request.
bool usable_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 32 && c != '\t') || c == 127;
    });
}

struct Exchange {
    SteadyClock::time_point started = SteadyClock::now();
    // The end of the whole exchange, redirects included, when the timeouts set one.
    std::optional<SteadyClock::time_point> deadline;
    SteadyClock::time_point last_progress = started;
    curl_off_t last_sent = 0;
    std::optional<SteadyClock::time_point> head_at;
    bool timed_out = false;
    bool body_too_large = false;
    const HttpTimeouts* timeouts = nullptr;
    CURL* curl = nullptr;
    HttpResponse response;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        x->response.headers.clear();
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            x->head_at = SteadyClock::now();
            x->response.status = static_cast<int>(code);
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        x->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (x->response.body.size() + n > max_body_bytes) {
        x->body_too_large = true;
        return 0;
    }
    x->response.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* x = static_cast<Exchange*>(user);
    const auto now = SteadyClock::now();
    const HttpTimeouts& t = *x->timeouts;
    if (x->deadline && now > *x->deadline) {
        x->timed_out = true;
    } else if (x->head_at) {
        if (now - *x->head_at > t.body) x->timed_out = true;
    } else if (t.no_progress) {
        if (sent != x->last_sent) {
            x->last_sent = sent;
            x->last_progress = now;
        }
        if (now - x->last_progress > *t.no_progress) x->timed_out = true;
    } else if (now - x->started > t.head) {
        x->timed_out = true;
    }
    return x->timed_out ? 1 : 0;
}

size_t read_file(char* buffer, size_t size, size_t count, void* user) {
    const int fd = *static_cast<int*>(user);
    const ssize_t n = ::read(fd, buffer, size * count);
    if (n < 0) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(n);
}

// Hosts reached without a proxy: the user's own list (no_proxy, else NO_PROXY) and always this computer.
std::string no_proxy_list() {
    const char* user = std::getenv("no_proxy");
    if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
    const std::string own = "127.0.0.1,localhost,::1";
    if (user == nullptr || *user == '\0') return own;
    if (std::string_view(user) == "*") return "*";
    return std::string(user) + "," + own;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::shared_ptr<spdlog::logger> log() { return logging::logger("http_client"); }

long elapsed_ms(SteadyClock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct FdCloser {
    std::vector<int> fds;
    ~FdCloser() {
        for (int fd : fds) ::close(fd);
    }
};

std::expected<HttpResponse, HttpFailure> builder_failure(std::string detail) {
    return std::unexpected(HttpFailure{HttpFailureKind::Builder, std::move(detail)});
}

std::expected<HttpResponse, HttpFailure> perform(HttpRequest& request, const HttpTimeouts& timeouts,
                                                 std::optional<SteadyClock::time_point> deadline, std::string& path) {
    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        return builder_failure("invalid url");
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return builder_failure("url without scheme");
    }
    const std::string scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") return builder_failure("unsupported scheme");
    char* url_path = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PATH, &url_path, 0) == CURLUE_OK) {
        path = url_path;
        curl_free(url_path);
    }
    if (request.authorization && !usable_header_value(*request.authorization)) {
        return builder_failure("unusable header value");
    }
    for (const auto& h : request.headers) {
        if (!usable_header_value(h)) return builder_failure("unusable header");
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return builder_failure("curl_easy_init failed");
    CURL* c = curl.get();
    Exchange x;
    x.timeouts = &timeouts;
    x.deadline = deadline;
    x.curl = c;
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed one hop at a time by `http_exchange`, which checks each address first.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy_list().c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

    std::unique_ptr<curl_slist, CurlDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    for (const auto& h : request.headers) add_header(h);
    if (request.authorization) add_header("Authorization: " + *request.authorization);
    // No "Expect: 100-continue" round trip: the server answers the whole request anyway.
    add_header("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, CurlDeleter> mime;
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(c));
        for (auto& part : request.form) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            curl_mime_name(p, part.name.c_str());
            if (part.file) {
                const curl_off_t size = part.file->size ? static_cast<curl_off_t>(*part.file->size) : -1;
                curl_mime_data_cb(p, size, read_file, nullptr, nullptr, &part.file->fd);
                curl_mime_filename(p, part.file->filename.c_str());
                curl_mime_type(p, part.file->content_type.c_str());
            } else {
                curl_mime_data(p, part.text.data(), part.text.size());
            }
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(c);
    if (!x.head_at) {
        std::string detail = rc == CURLE_ABORTED_BY_CALLBACK ? "timed out" : curl_easy_strerror(rc);
        if (error[0]) detail += std::string(": ") + error;
        if (rc == CURLE_OK) detail = "no answer head";
        return std::unexpected(HttpFailure{HttpFailureKind::Send, detail});
    }
    x.response.body_complete = rc == CURLE_OK && !x.body_too_large;
    return std::move(x.response);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

std::expected<std::string, std::string> redirect_target(const std::string& from, const std::string& location) {
    std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(std::string("invalid url"));
    }
    char* from_scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &from_scheme, 0) != CURLUE_OK) {
        return std::unexpected(std::string("url without scheme"));
    }
    const std::string before(from_scheme);
    curl_free(from_scheme);
    // A relative location is resolved against the address it came from.
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(std::string("invalid redirect location"));
    }
    char* to_scheme = nullptr;
    char* to = nullptr;
    std::string after;
    std::string target;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &to_scheme, 0) == CURLUE_OK) after = to_scheme;
    if (curl_url_get(url.get(), CURLUPART_URL, &to, 0) == CURLUE_OK) target = to;
    curl_free(to_scheme);
    curl_free(to);
    if (after != "http" && after != "https") return std::unexpected("redirect to an unsupported scheme");
    if (before == "https" && after == "http") return std::unexpected(std::string("redirect from https to http"));
    if (target.empty()) return std::unexpected(std::string("invalid redirect location"));
    return target;
}

std::expected<HttpResponse, HttpFailure> http_exchange(HttpRequest request, const HttpTimeouts& timeouts) {
    FdCloser files;
    for (auto& part : request.form) {
        if (part.file) files.fds.push_back(part.file->fd);
    }
    global_init();
    const auto started = SteadyClock::now();
    std::optional<SteadyClock::time_point> deadline;
    if (timeouts.total) deadline = started + *timeouts.total;
    const bool may_follow = request.method == "GET" && !request.authorization && !request.body && request.form.empty();

    for (int hop = 0;; ++hop) {
        const auto hop_started = SteadyClock::now();
        std::string path;
        auto result = perform(request, timeouts, deadline, path);
        if (!result) {
            if (result.error().kind == HttpFailureKind::Builder) {
                log()->debug("{} požadavek nelze sestavit: {}", request.method, result.error().detail);
            } else {
                log()->debug("{} {} selhal za {} ms: {}", request.method, path, elapsed_ms(hop_started),
                             result.error().detail);
            }
            return result;
        }
        log()->debug("{} {} → {} za {} ms", request.method, path, result->status, elapsed_ms(hop_started));
        if (!may_follow || !is_redirect(result->status)) return result;
        const auto location = result->header("location");
        if (!location) return result;
        if (hop >= request.max_redirects) {
            if (request.max_redirects == 0) return result;
            return std::unexpected(HttpFailure{HttpFailureKind::Redirect, "too many redirects"});
        }
        auto next = redirect_target(request.url, *location);
        if (!next) {
            log()->debug("{} {}: přesměrování odmítnuto: {}", request.method, path, next.error());
            return std::unexpected(HttpFailure{HttpFailureKind::Redirect, next.error()});
        }
        request.url = std::move(*next);
    }
}

}  // namespace recorder_core::api
