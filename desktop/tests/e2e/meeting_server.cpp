#include "meeting_server.hpp"

#include <nlohmann/json.hpp>

namespace e2e {

using testsupport::RecordedRequest;
using testsupport::Reply;

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::None: return "none";
        case Fault::ServerError: return "503";
        case Fault::TooManyRequests: return "429";
        case Fault::Stall: return "stall";
        case Fault::Reset: return "reset";
        case Fault::AcceptedThenDropped: return "accepted-then-dropped";
    }
    return "?";
}

MeetingServer::MeetingServer(testsupport::HttpServer& http) : http_(http) {
    http_.handle("GET", "/api/me", [this](const RecordedRequest& r) {
        if (auto f = fault_for(r.method, r.path); f != Fault::None && f != Fault::Stall && f != Fault::AcceptedThenDropped) {
            return fault_reply(f);
        }
        return Reply::json(200, R"({"email":"eva@example.test","device_name":"pracovna","name":"Eva"})");
    });
    http_.handle("POST", "/api/recordings", [this](const RecordedRequest& r) { return upload(r); });
    http_.handle("GET", "/api/recordings/", [this](const RecordedRequest& r) { return status(r); });
}

void MeetingServer::set_fault_plan(FaultPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
}

void MeetingServer::enable_pairing(const std::string& code, const std::string& device_token) {
    http_.script("POST", "/api/pair/start",
                 {Reply::json(200, nlohmann::json{{"code", code},
                                                  {"poll_secret", "tajne"},
                                                  {"verify_url", http_.base_url() + "/pair"},
                                                  {"expires_in", 600}}
                                       .dump())});
    http_.script("POST", "/api/pair/poll",
                 {Reply::json(200, R"({"status":"pending","device_token":null})"),
                  Reply::json(200, R"({"status":"pending","device_token":null})"),
                  Reply::json(200, nlohmann::json{{"status", "approved"},
                                                  {"device_token", device_token},
                                                  {"device_id", 7},
                                                  {"user", {{"email", "eva@example.test"}, {"name", "Eva"}}}}
                                       .dump())});
}

void MeetingServer::hold_upload(const std::string& client_id, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    holds_[client_id] = hold;
}

Fault MeetingServer::fault_for(const std::string& method, const std::string& path) {
    FaultPlan plan;
    {
        std::lock_guard lock(mutex_);
        plan = plan_;
    }
    const Fault fault = plan ? plan(method, path) : Fault::None;
    if (fault != Fault::None) {
        std::lock_guard lock(mutex_);
        ++faults_[fault];
    }
    return fault;
}

Reply MeetingServer::fault_reply(Fault fault) const {
    Reply reply;
    switch (fault) {
        case Fault::ServerError:
            reply = Reply::json(503, R"({"error":"maintenance"})");
            break;
        case Fault::TooManyRequests:
            reply = Reply::json(429, R"({"error":"rate_limited"})");
            reply.with_header("Retry-After", std::to_string(retry_after_s_.load()));
            break;
        case Fault::Reset:
        case Fault::AcceptedThenDropped:
            reply.fault = Reply::Fault::DropBeforeHead;
            break;
        case Fault::Stall:
        case Fault::None:
            break;
    }
    return reply;
}

Reply MeetingServer::upload(const RecordedRequest& request) {
    const auto* meta_part = request.part("meta");
    const auto* audio = request.part("audio");
    if (!meta_part || !audio) return Reply::json(400, R"({"error":"bad_form"})");
    const auto meta = nlohmann::json::parse(meta_part->content, nullptr, false);
    if (meta.is_discarded() || !meta.contains("client_id") || !meta["client_id"].is_string()) {
        return Reply::json(400, R"({"error":"bad_meta"})");
    }
    const std::string client_id = meta["client_id"].get<std::string>();
    {
        std::lock_guard lock(mutex_);
        ++upload_requests_[client_id];
    }
    const Fault fault = fault_for(request.method, request.path);
    {
        std::lock_guard lock(mutex_);
        attempts_.push_back(UploadAttempt{client_id, fault, request.received_at});
    }
    if (fault == Fault::ServerError || fault == Fault::TooManyRequests || fault == Fault::Reset) {
        return fault_reply(fault);
    }

    std::string server_id;
    std::chrono::milliseconds hold{0};
    {
        std::lock_guard lock(mutex_);
        for (const auto& m : meetings_) {
            if (m.client_id != client_id) continue;
            if (m.audio_fnv1a != audio->fnv1a || m.audio_size != audio->size) {
                return Reply::json(409, R"({"error":"client_id_conflict"})");
            }
            server_id = m.server_id;
        }
        if (server_id.empty()) {
            server_id = "srv-" + std::to_string(meetings_.size() + 1);
            meetings_.push_back(Meeting{server_id, client_id, audio->size, audio->fnv1a, meta_part->content});
            web_urls_[server_id] = "https://notes.example.test/m/" + server_id;
        }
        if (auto it = holds_.find(client_id); it != holds_.end()) hold = it->second;
    }
    if (fault == Fault::AcceptedThenDropped) return fault_reply(fault);
    Reply reply = Reply::json(201, nlohmann::json{{"id", server_id}, {"status", "queued"}}.dump());
    reply.delay = hold;
    if (fault == Fault::Stall) reply.delay += stall_.load();
    return reply;
}

Reply MeetingServer::status(const RecordedRequest& request) {
    const std::string server_id = request.path.substr(std::string("/api/recordings/").size());
    const Fault fault = fault_for(request.method, request.path);
    std::string url;
    {
        std::lock_guard lock(mutex_);
        auto it = web_urls_.find(server_id);
        if (it == web_urls_.end()) return Reply::json(404, R"({"error":"not_found"})");
        url = it->second;
    }
    if (fault == Fault::AcceptedThenDropped) return fault_reply(Fault::Reset);
    if (fault != Fault::None && fault != Fault::Stall) return fault_reply(fault);
    Reply reply = Reply::json(200, nlohmann::json{{"id", server_id}, {"status", "done"}, {"title", "Porada"},
                                                  {"web_url", url}}
                                       .dump());
    if (fault == Fault::Stall) reply.delay = stall_.load();
    return reply;
}

std::vector<Meeting> MeetingServer::meetings() const {
    std::lock_guard lock(mutex_);
    return meetings_;
}

std::size_t MeetingServer::upload_requests(const std::string& client_id) const {
    std::lock_guard lock(mutex_);
    auto it = upload_requests_.find(client_id);
    return it == upload_requests_.end() ? 0 : it->second;
}

std::vector<UploadAttempt> MeetingServer::upload_attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::map<Fault, std::size_t> MeetingServer::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::string MeetingServer::web_url(const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto it = web_urls_.find(server_id);
    return it == web_urls_.end() ? std::string() : it->second;
}

}  // namespace e2e
