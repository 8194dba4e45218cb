#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/http_server.hpp"

namespace e2e {

// One meeting the server keeps: what it was sent and under which client id.
struct Meeting {
    std::string server_id;
    std::string client_id;
    std::uint64_t audio_size = 0;
    std::uint64_t audio_fnv1a = 0;
    std::string meta;
};

// What the server does with one request before it acts on it: answer normally, or fail in one of the ways
// a real server or the network in front of it fails.
enum class Fault {
    None,
    ServerError,    // 503, nothing stored
    TooManyRequests,  // 429 with Retry-After, nothing stored
    Stall,          // the answer comes after a long pause (the upload is stored first)
    Reset,          // the connection is reset before any answer, nothing stored
    AcceptedThenDropped,  // the upload is stored, then the connection is reset before the answer
};
const char* fault_name(Fault fault);

// One upload request as the server saw it.
struct UploadAttempt {
    std::string client_id;
    Fault fault;
    std::chrono::steady_clock::time_point at;
};

// A meeting-notes server for the whole road, on the loopback HTTP server: a paired account, uploads kept
// as meetings, and the minutes of each reported done. Like a real server it keeps one meeting per client
// id: an upload sent again with the same client id and the same audio (a retry whose answer was lost) gets
// the meeting it already made; the same client id with other audio is a conflict.
class MeetingServer {
public:
    // Chooses the fault for a request (method and path); called for every request of the account and
    // recordings API.
    using FaultPlan = std::function<Fault(const std::string& method, const std::string& path)>;

    explicit MeetingServer(testsupport::HttpServer& http);

    void set_fault_plan(FaultPlan plan);
    // Answers a pairing: `code` to show, approved with `device_token` at the third poll.
    void enable_pairing(const std::string& code, const std::string& device_token);
    // Uploads of this client id wait this long before their answer (the meeting is stored at once).
    void hold_upload(const std::string& client_id, std::chrono::milliseconds hold);
    // Every Retry-After the server sends, in seconds.
    void set_retry_after(int seconds) { retry_after_s_ = seconds; }
    // How long a stalled answer waits.
    void set_stall(std::chrono::milliseconds stall) { stall_ = stall; }

    std::vector<Meeting> meetings() const;
    // Upload requests that arrived for that client id, whatever their answer.
    std::size_t upload_requests(const std::string& client_id) const;
    // Every upload request, in the order they came.
    std::vector<UploadAttempt> upload_attempts() const;
    // Faults the server has acted out, by kind.
    std::map<Fault, std::size_t> faults() const;
    std::string web_url(const std::string& server_id) const;

private:
    testsupport::Reply upload(const testsupport::RecordedRequest& request);
    testsupport::Reply status(const testsupport::RecordedRequest& request);
    Fault fault_for(const std::string& method, const std::string& path);
    testsupport::Reply fault_reply(Fault fault) const;

    testsupport::HttpServer& http_;
    mutable std::mutex mutex_;
    FaultPlan plan_;
    std::vector<Meeting> meetings_;
    std::map<std::string, std::size_t> upload_requests_;
    std::vector<UploadAttempt> attempts_;
    std::map<std::string, std::chrono::milliseconds> holds_;
    std::map<Fault, std::size_t> faults_;
    std::map<std::string, std::string> web_urls_;
    std::atomic<int> retry_after_s_{1};
    std::atomic<std::chrono::milliseconds> stall_{std::chrono::milliseconds(3000)};
};

}  // namespace e2e
