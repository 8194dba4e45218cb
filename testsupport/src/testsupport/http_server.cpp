#include "testsupport/http_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

namespace testsupport {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::uint64_t fnv1a_step(std::uint64_t hash, const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

constexpr std::uint64_t fnv1a_basis = 14695981039346656037ULL;

// The server library does not hand out the socket of a request, so the connection to drop is found among
// this process's descriptors by its two ports.
void shut_down_connection(int server_port, int client_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_len = sizeof local;
        socklen_t peer_len = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != server_port) continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
        if (ntohs(peer.sin_port) != client_port) continue;
        linger hard{1, 0};
        setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    closedir(dir);
}

}  // namespace

bool RecordedRequest::has_header(const std::string& name) const { return headers.count(lower(name)) > 0; }

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

const RecordedPart* RecordedRequest::part(const std::string& name) const {
    for (const auto& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

namespace {

// The server library keeps the request methods it knows in a function-local static, built by the first request
// it parses. A worker that parses later checks the static's guard with a load inlined in the library, which
// ThreadSanitizer does not see, and its reading of the set would show as a race with the worker that built it.
// One request handled in memory, before the first server starts its threads, builds the static on this thread.
class StaticsBuilder final : public httplib::Server {
public:
    void handle_one_request() {
        MemoryStream stream("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
    }

private:
    class MemoryStream final : public httplib::Stream {
    public:
        explicit MemoryStream(std::string request) : request_(std::move(request)) {}
        bool is_readable() const override { return true; }
        bool is_writable() const override { return true; }
        ssize_t read(char* out, size_t size) override {
            size = std::min(size, request_.size() - read_);
            std::copy_n(request_.data() + read_, size, out);
            read_ += size;
            return static_cast<ssize_t>(size);
        }
        ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            ip = "127.0.0.1";
            port = 0;
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            ip = "127.0.0.1";
            port = 0;
        }
        socket_t socket() const override { return INVALID_SOCKET; }

    private:
        std::string request_;
        std::size_t read_ = 0;
    };
};

void build_library_statics() {
    static const bool built = [] {
        StaticsBuilder().handle_one_request();
        return true;
    }();
    (void)built;
}

std::unique_ptr<httplib::Server> make_server(const std::optional<HttpServer::TlsFiles>& tls) {
    build_library_statics();
    if (!tls) return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
    if (!server->is_valid()) throw std::runtime_error("the test HTTPS server cannot load its certificate");
    return server;
}

}  // namespace

HttpServer::HttpServer(std::size_t keep_part_bytes, std::optional<TlsFiles> tls)
    : server_(make_server(tls)), keep_part_bytes_(keep_part_bytes), tls_(tls.has_value()) {
    auto record = [this](const httplib::Request& req, const httplib::ContentReader* reader) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) r.headers.emplace(lower(name), value);
        if (reader) {
            if (req.is_multipart_form_data()) {
                (*reader)(
                    [&](const httplib::MultipartFormData& file) {
                        RecordedPart part;
                        part.name = file.name;
                        part.filename = file.filename;
                        part.content_type = file.content_type;
                        part.fnv1a = fnv1a_basis;
                        r.parts.push_back(std::move(part));
                        return true;
                    },
                    [&](const char* data, std::size_t n) {
                        auto& part = r.parts.back();
                        part.size += n;
                        part.fnv1a = fnv1a_step(part.fnv1a, data, n);
                        const std::size_t room =
                            part.content.size() < keep_part_bytes_ ? keep_part_bytes_ - part.content.size() : 0;
                        part.content.append(data, std::min(room, n));
                        return true;
                    });
            } else {
                (*reader)([&](const char* data, std::size_t n) {
                    r.body.append(data, n);
                    return true;
                });
            }
        } else {
            r.body = req.body;
        }
        r.received_at = std::chrono::steady_clock::now();
        return r;
    };

    auto answer = [this](const httplib::Request& req, httplib::Response& res, RecordedRequest recorded) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
        }
        changed_.notify_all();
        Reply reply = reply_for(recorded);
        wait_interruptible(reply.delay);
        if (reply.fault == Reply::Fault::DropBeforeHead) {
            shut_down_connection(port_, req.remote_port);
            res.status = 500;
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.chunked && reply.fault == Reply::Fault::None) {
            auto body = std::make_shared<std::string>(reply.body);
            res.set_chunked_content_provider(reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                const std::size_t piece = std::min<std::size_t>(64 * 1024, body->size() - offset);
                sink.write(body->data() + offset, piece);
                return true;
            });
            return;
        }
        if (reply.fault == Reply::Fault::None) {
            if (!reply.body.empty() || !reply.content_type.empty()) res.set_content(reply.body, reply.content_type);
            return;
        }
        auto body = std::make_shared<std::string>(reply.body);
        const auto fault = reply.fault;
        const auto stall = reply.stall;
        res.set_content_provider(
            body->size(), reply.content_type,
            [this, body, fault, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t half = body->size() / 2;
                if (offset == 0) {
                    sink.write(body->data(), half);
                    return true;
                }
                if (fault == Reply::Fault::CutMidBody) return false;
                wait_interruptible(stall);
                sink.write(body->data() + offset, body->size() - offset);
                return true;
            });
    };

    server_->Get(".*", [record, answer](const httplib::Request& req, httplib::Response& res) {
        answer(req, res, record(req, nullptr));
    });
    server_->Post(".*", [record, answer](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
        answer(req, res, record(req, &reader));
    });
    server_->set_keep_alive_max_count(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server to 127.0.0.1");
    // The workers are started here rather than inside the library, so that the constructor can wait for them:
    // a test that looks at the process's threads must not see a server that is still starting its own.
    server_->new_task_queue = [this]() -> httplib::TaskQueue* {
        auto* workers = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
        {
            std::lock_guard lock(mutex_);
            workers_started_ = true;
        }
        changed_.notify_all();
        return workers;
    };
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The library marks itself running before it starts its workers; a stop before the accept loop runs would
    // be lost and the join would hang.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return workers_started_; });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string HttpServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpServer::script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[{method, path}] = Script{std::move(replies), 0};
}

void HttpServer::handle(const std::string& method, const std::string& path_prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(std::make_pair(method, path_prefix), std::move(handler));
    std::stable_sort(handlers_.begin(), handlers_.end(), [](const auto& a, const auto& b) {
        return a.first.second.size() > b.first.second.size();
    });
}

Reply HttpServer::reply_for(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find({request.method, request.path});
        if (it != scripts_.end() && !it->second.replies.empty()) {
            auto& s = it->second;
            Reply r = s.replies[std::min(s.next, s.replies.size() - 1)];
            ++s.next;
            return r;
        }
        for (const auto& [key, h] : handlers_) {
            if (key.first == request.method && request.path.starts_with(key.second)) {
                handler = h;
                break;
            }
        }
    }
    if (handler) return handler(request);
    Reply none;
    none.status = 404;
    none.content_type.clear();
    return none;
}

void HttpServer::wait_interruptible(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, duration, [this] { return stopping_; });
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> HttpServer::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

std::size_t HttpServer::count(const std::string& method, const std::string& path) const {
    return requests(method, path).size();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace testsupport
