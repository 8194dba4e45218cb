#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pairing/pairing_context.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "token/sodium_token_protector.hpp"

namespace pairing_test {

// A pairing context over a real database, a real key file and a fake clock, recording the window events
// and tray refreshes it produces.
struct PairingFixture {
    testsupport::TempDir dir;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<norvexia_recorder_lib::pairing::PairingContext> ctx =
        std::make_shared<norvexia_recorder_lib::pairing::PairingContext>();
    std::mutex mutex;
    std::vector<nlohmann::json> events;
    int tray_refreshes = 0;

    explicit PairingFixture(const std::string& server_url = "https://old.example") {
        ctx->db = recorder_core::queue::QueueDb::open(dir / "queue.sqlite3").value();
        ctx->api_target = std::make_shared<recorder_core::api::ApiTarget>(server_url);
        ctx->server_url = server_url;
        ctx->protector = norvexia_recorder_lib::token::SodiumTokenProtector::open(dir / "config").value();
        ctx->clock = clock;
        ctx->host_name = [] { return std::string("testpc.local"); };
        ctx->emit_event = [this](const std::string& name, const std::string& payload)
            -> std::expected<void, std::string> {
            std::lock_guard lock(mutex);
            if (name != "pairing-event") return std::unexpected("unexpected event " + name);
            events.push_back(nlohmann::json::parse(payload));
            raw_payloads.push_back(payload);
            return {};
        };
        ctx->refresh_tray = [this] {
            std::lock_guard lock(mutex);
            ++tray_refreshes;
        };
    }

    // Poll threads call back into this fixture: cancel the running attempt and wait for all of them.
    ~PairingFixture() {
        {
            std::lock_guard lock(ctx->pairing_slot_mutex);
            if (ctx->pairing_slot) ctx->pairing_slot->store(true);
        }
        wait_for_polls();
    }

    // Waits until every poll thread has ended.
    bool wait_for_polls(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (ctx->poll_threads.load() > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::vector<nlohmann::json> pairing_events() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::string> payloads() {
        std::lock_guard lock(mutex);
        return raw_payloads;
    }

    std::vector<std::string> raw_payloads;
};

inline testsupport::Reply start_reply(const std::string& code = "ABCD-1234", std::int64_t expires_in = 600,
                                      const std::string& secret = "poll-secret-xyz") {
    return testsupport::Reply::json(
        200, R"({"code":")" + code + R"(","poll_secret":")" + secret +
                 R"(","verify_url":"https://srv/pair","expires_in":)" + std::to_string(expires_in) + "}");
}

}  // namespace pairing_test
