#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

// One part of a multipart/form-data request as the server received it.
struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    // The bytes, kept only up to the server's keep limit; `size` and `fnv1a` always cover the whole part.
    std::string content;
    std::uint64_t size = 0;
    std::uint64_t fnv1a = 0;
};

// Everything the server saw of one request.
struct RecordedRequest {
    std::string method;
    std::string path;  // as sent, percent-encoding included, without the query
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;  // empty for multipart requests, whose bytes are in `parts`
    std::vector<RecordedPart> parts;
    std::chrono::steady_clock::time_point received_at;

    bool has_header(const std::string& name) const;
    // The first value of a header (any case of its name), or "" when absent.
    std::string header(const std::string& name) const;
    const RecordedPart* part(const std::string& name) const;
};

// What the server does with one request.
struct Reply {
    enum class Fault {
        None,
        // The connection is shut down after the request was read: the client never gets an answer head.
        DropBeforeHead,
        // The head and the first half of the body go out, then the server waits `stall`, then the rest.
        StallMidBody,
        // The head and the first half of the body go out, then the connection ends.
        CutMidBody,
    };

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait before anything is answered.
    std::chrono::milliseconds delay{0};
    Fault fault = Fault::None;
    std::chrono::milliseconds stall{0};
    // The body goes out in chunked transfer encoding, without announcing its length.
    bool chunked = false;

    static Reply json(int status, std::string body) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    Reply& with_header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// A real HTTP/1.1 server on 127.0.0.1 (a free port) that records every request and answers from a script.
// Scripts are per method and path: the replies are used in order and the last one repeats; a handler can
// compute replies instead. Unscripted requests get 404 with an empty body.
class HttpServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Certificate and key (PEM files) to serve https instead of http.
    struct TlsFiles {
        std::string certificate;
        std::string private_key;
    };

    // Part bytes beyond `keep_part_bytes` are counted and hashed but not kept.
    explicit HttpServer(std::size_t keep_part_bytes = 4 << 20, std::optional<TlsFiles> tls = std::nullopt);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}" ("https://" with TLS)
    std::string base_url() const;

    void script(const std::string& method, const std::string& path, std::vector<Reply> replies);
    // Answers every request whose method and path have no script (path prefix match, longest first).
    void handle(const std::string& method, const std::string& path_prefix, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;
    // Waits until at least `n` requests arrived in all; false after `timeout`.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_requests();

private:
    struct Script {
        std::vector<Reply> replies;
        std::size_t next = 0;
    };

    Reply reply_for(const RecordedRequest& request);
    void wait_interruptible(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::size_t keep_part_bytes_;
    bool tls_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool workers_started_ = false;
    std::vector<RecordedRequest> requests_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::vector<std::pair<std::pair<std::string, std::string>, Handler>> handlers_;
};

}  // namespace testsupport
