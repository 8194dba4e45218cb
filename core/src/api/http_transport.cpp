#include "api/http_transport.hpp"

#include <cstdlib>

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
    if (t.total && now - x->started > *t.total) {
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

struct FdCloser {
    std::vector<int> fds;
    ~FdCloser() {
        for (int fd : fds) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

std::expected<HttpResponse, HttpFailure> http_exchange(HttpRequest request, const HttpTimeouts& timeouts) {
    FdCloser files;
    for (auto& part : request.form) {
        if (part.file) files.fds.push_back(part.file->fd);
    }
    global_init();

    std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(HttpFailure{HttpFailureKind::Builder, "invalid url"});
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return std::unexpected(HttpFailure{HttpFailureKind::Builder, "url without scheme"});
    }
    const std::string scheme_text(scheme);
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") {
        return std::unexpected(HttpFailure{HttpFailureKind::Builder, "unsupported scheme"});
    }
    if (request.authorization && !usable_header_value(*request.authorization)) {
        return std::unexpected(HttpFailure{HttpFailureKind::Builder, "unusable header value"});
    }
    for (const auto& h : request.headers) {
        if (!usable_header_value(h)) return std::unexpected(HttpFailure{HttpFailureKind::Builder, "unusable header"});
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::Builder, "curl_easy_init failed"});
    CURL* c = curl.get();
    Exchange x;
    x.timeouts = &timeouts;
    x.curl = c;
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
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

}  // namespace recorder_core::api
