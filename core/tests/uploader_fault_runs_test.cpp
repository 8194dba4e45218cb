// Long runs against a server that fails in every way it can: no recording may be lost or published twice.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "testsupport/log_capture.hpp"
#include "uploader_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::RecordedRequest;
using testsupport::Reply;
using uploader_test::NewRecording;
using uploader_test::UploaderFixture;

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// A meeting-notes server that keeps recordings by their client id (a repeated upload of a known id gets
// the same answer again) and fails at random: 500, 503 with Retry-After, a stall in the middle of the
// answer, a reset before the answer, and an upload accepted whose answer is then lost.
class FlakyServer {
public:
    explicit FlakyServer(testsupport::HttpServer& server) {
        server.handle("POST", "/api/recordings", [this](const RecordedRequest& r) { return upload(r); });
        server.handle("GET", "/api/recordings/", [this](const RecordedRequest& r) { return status(r); });
    }

    struct Stored {
        std::string server_id;
        std::uint64_t hash = 0;
        int accepted = 0;
    };

    std::map<std::string, Stored> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    enum Fault { Fine, Error500, Busy503, Stall, Reset, LostAnswer, Count };

    Fault next_fault() {
        std::uniform_int_distribution<int> pick(0, 9);
        const int n = pick(random_);
        // Half of the exchanges fail, spread over every kind of fault.
        return n < 5 ? Fine : static_cast<Fault>(1 + (n - 5) % (Count - 1));
    }

    Reply faulty(Fault fault, Reply ok) {
        switch (fault) {
            case Error500: return Reply::json(500, R"({"error":"boom"})");
            case Busy503: return Reply::json(503, "").with_header("Retry-After", "120");
            case Stall:
                ok.fault = Reply::Fault::StallMidBody;
                ok.stall = 2500ms;
                return ok;
            case Reset:
            case LostAnswer: {
                Reply r;
                r.fault = Reply::Fault::DropBeforeHead;
                return r;
            }
            default: return ok;
        }
    }

    Reply upload(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        const Fault fault = next_fault();
        const auto* meta = r.part("meta");
        const auto* audio = r.part("audio");
        if (!meta || !audio) return Reply::json(400, R"({"error":"form"})");
        const std::string client_id = nlohmann::json::parse(meta->content).at("client_id").get<std::string>();
        if (fault == Error500 || fault == Busy503 || fault == Reset) return faulty(fault, {});
        auto& s = stored_[client_id];
        if (s.accepted == 0) s.server_id = "srv-" + std::to_string(stored_.size());
        ++s.accepted;
        s.hash = audio->fnv1a;
        return faulty(fault, Reply::json(201, R"({"id":")" + s.server_id + R"(","status":"queued"})"));
    }

    Reply status(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        const std::string server_id = r.path.substr(std::string("/api/recordings/").size());
        return faulty(next_fault(), Reply::json(200, R"({"id":")" + server_id +
                                                         R"(","status":"done","title":"T","web_url":"https://n/)" +
                                                         server_id + R"("})"));
    }

    mutable std::mutex mutex_;
    std::mt19937 random_{20261217};
    std::map<std::string, Stored> stored_;
};

TEST(FaultRuns, EveryRecordingEndsPublishedExactlyOnce) {
    recorder_core::api::ApiClientOptions limits;
    limits.requests.head = 1s;
    limits.requests.body = 1s;
    limits.upload.no_progress = 1s;
    limits.upload.body = 1s;
    UploaderFixture f(limits);
    FlakyServer server(f.server);
    testsupport::LogCapture logs;
    std::map<std::string, std::uint64_t> hashes;
    for (int i = 0; i < 24; ++i) {
        NewRecording r;
        r.created_at = i;
        r.audio = "recording " + std::to_string(i) + std::string(static_cast<std::size_t>(1000 + 37 * i), 'x');
        hashes[f.add(r)] = fnv1a(*r.audio);
    }

    for (int round = 0; round < 400; ++round) {
        ASSERT_TRUE(f.uploader->upload_pass().has_value());
        ASSERT_TRUE(f.uploader->status_poll().has_value());
        f.clock->advance(1801s);
        const auto rows = f.all_rows();
        if (std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.state == "published"; })) break;
    }

    const auto rows = f.all_rows();
    const auto stored = server.stored();
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(stored.size(), 24u);
    std::map<std::string, int> published_events;
    for (const auto& e : f.log.events()) {
        if (auto* p = std::get_if<recorder_core::recorder::event::Published>(&e)) ++published_events[p->rec_id];
    }
    for (const auto& row : rows) {
        EXPECT_EQ(row.state, "published") << row.id << " " << row.last_error.value_or("");
        ASSERT_TRUE(stored.contains(row.id)) << row.id;
        EXPECT_EQ(row.server_id, stored.at(row.id).server_id);
        EXPECT_EQ(stored.at(row.id).hash, hashes.at(row.id));
        EXPECT_EQ(row.web_url, "https://n/" + *row.server_id);
        EXPECT_EQ(published_events[row.id], 1) << row.id;
    }
    // The run really went through faults: answers were lost after the server had accepted the upload.
    int repeated = 0;
    for (const auto& [id, s] : stored) repeated += s.accepted > 1;
    EXPECT_GT(repeated, 0);
    EXPECT_GT(f.server.count("POST", "/api/recordings"), 30u);
    EXPECT_FALSE(logs.contains("device-token"));
}

}  // namespace
