// A device token belongs to the server that issued it and to the attempt that asked for it: changing the
// address, replacing an attempt or a late refusal must never put the wrong token anywhere.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "api/api_client.hpp"
#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "pairing_fixture.hpp"
#include "testsupport/log_capture.hpp"
#include "token/device_token_store.hpp"
#include "token/sodium_token_protector.hpp"

namespace {

using namespace std::chrono_literals;
using norvexia_recorder_lib::pairing::Account;
using norvexia_recorder_lib::pairing::forget_device_token;
using norvexia_recorder_lib::pairing::start_pairing;
using norvexia_recorder_lib::pairing::store_pairing;
using pairing_test::PairingFixture;
using pairing_test::start_reply;
using testsupport::Reply;

void pair_with(PairingFixture& f, const std::string& token) {
    ASSERT_TRUE(store_pairing(*f.ctx, token, Account{"old@x.cz", std::nullopt}).value());
}

TEST(PairingFaults, NewAddressForgetsTheOldTokenBeforeItCanBeSentThere) {
    testsupport::HttpServer old_server;
    testsupport::HttpServer new_server;
    new_server.script("POST", "/api/pair/start", {start_reply()});
    new_server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    PairingFixture f(old_server.base_url());
    pair_with(f, "old-server-token");
    auto shared = recorder_core::api::ApiClient::for_target(f.ctx->api_target);

    ASSERT_TRUE(start_pairing(f.ctx, new_server.base_url()).has_value());

    EXPECT_EQ(f.tray_refreshes, 1);  // the tray shows the computer unpaired at once
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_EQ(f.ctx->account, std::nullopt);
    EXPECT_EQ(f.ctx->db->get_setting("device_token").value(), std::nullopt);
    EXPECT_TRUE(shared->me().error().is<recorder_core::ApiError::Unauthorized>());
    for (const auto& r : new_server.requests()) EXPECT_FALSE(r.has_header("authorization")) << r.path;
    EXPECT_TRUE(old_server.requests().empty());
}

TEST(PairingFaults, SameAddressKeepsTheTokenUntilTheNewOneArrives) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll",
                  {Reply::json(200, R"({"status":"pending"})"),
                   Reply::json(200, R"({"status":"approved","device_token":"new-token"})")});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})")});
    PairingFixture f(server.base_url());
    pair_with(f, "old-token");

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url() + "/").has_value());
    EXPECT_EQ(f.ctx->api_target->token(), "old-token");
    EXPECT_TRUE(f.ctx->paired);
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_EQ(f.ctx->api_target->token(), "new-token");
    EXPECT_EQ(norvexia_recorder_lib::token::read_device_token(*f.ctx->db, *f.ctx->protector),
              (norvexia_recorder_lib::token::StoredToken{"new-token", server.base_url()}));
}

TEST(PairingFaults, LateApprovalOfAReplacedAttemptStoresNothing) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("C1", 600, "s1"), start_reply("C2", 4, "s2")});
    std::atomic<bool> replaced{false};
    server.handle("POST", "/api/pair/poll", [&](const testsupport::RecordedRequest& r) {
        if (r.body.find("\"s1\"") == std::string::npos) return Reply::json(200, R"({"status":"pending"})");
        // The first attempt's approval is under way while the user starts again.
        for (int i = 0; i < 500 && !replaced; ++i) std::this_thread::sleep_for(10ms);
        return Reply::json(200, R"({"status":"approved","device_token":"token-of-first"})");
    });
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})")});
    PairingFixture f;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    replaced = true;
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->db->get_setting("device_token").value(), std::nullopt);
    ASSERT_EQ(f.pairing_events().size(), 1u);
    EXPECT_EQ(f.pairing_events()[0]["status"], "expired");
}

TEST(PairingFaults, StoringChecksTheAttemptAndTheAddressUnderTheStateLock) {
    PairingFixture f("https://a.example");
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    auto live = std::make_shared<std::atomic<bool>>(false);

    // Cancelled or replaced after its last own check: nothing is stored.
    EXPECT_FALSE(store_pairing(*f.ctx, "t1", Account{"e", std::nullopt}, cancelled, "https://a.example").value());
    // Approved by a server the application no longer talks to: its token must not go to the new one.
    EXPECT_FALSE(store_pairing(*f.ctx, "t2", Account{"e", std::nullopt}, live, "https://b.example").value());
    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->db->get_setting("device_token").value(), std::nullopt);

    EXPECT_TRUE(store_pairing(*f.ctx, "t3", Account{"e", std::nullopt}, live, "https://a.example").value());
    EXPECT_EQ(f.ctx->api_target->token(), "t3");
}

TEST(PairingFaults, StaleRefusalCannotForgetALaterToken) {
    PairingFixture f;
    pair_with(f, "first");
    const auto refused_generation = f.ctx->api_target->generation();
    pair_with(f, "second");

    EXPECT_FALSE(forget_device_token(*f.ctx, refused_generation));
    EXPECT_EQ(f.ctx->api_target->token(), "second");
    EXPECT_TRUE(f.ctx->paired);
    EXPECT_TRUE(f.ctx->db->get_setting("device_token").value().has_value());

    EXPECT_TRUE(forget_device_token(*f.ctx, f.ctx->api_target->generation()));
    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->account, std::nullopt);
    EXPECT_EQ(f.ctx->db->get_setting("device_token").value(), std::nullopt);
    // A second forgetting reports that the computer was no longer paired.
    EXPECT_FALSE(forget_device_token(*f.ctx));
}

TEST(PairingFaults, OverlappingStartsLeaveExactlyOneAttemptRunning) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    PairingFixture f;
    f.ctx->clock = recorder_core::system_clock();

    std::vector<std::thread> starters;
    for (int i = 0; i < 6; ++i) {
        starters.emplace_back([&] { EXPECT_TRUE(start_pairing(f.ctx, server.base_url()).has_value()); });
    }
    for (auto& t : starters) t.join();
    // The replaced attempts end at their next look at the slot.
    for (int i = 0; i < 1000 && f.ctx->poll_threads.load() > 1; ++i) std::this_thread::sleep_for(10ms);

    EXPECT_EQ(f.ctx->poll_threads.load(), 1);
    ASSERT_NE(f.ctx->pairing_slot, nullptr);
    EXPECT_FALSE(f.ctx->pairing_slot->load());
    norvexia_recorder_lib::pairing::cancel_pairing(*f.ctx);
    EXPECT_TRUE(f.wait_for_polls(2s));
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PairingFaults, SecretsNeverAppearInClearAndTheTokenSurvivesARestart) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("CODE-7788", 600, "secret-5566")});
    server.script("POST", "/api/pair/poll",
                  {Reply::json(200, R"({"status":"approved","device_token":"tok-SECRET-9911"})")});
    server.script("GET", "/api/me", {Reply::json(500, "")});
    testsupport::LogCapture logs;
    std::filesystem::path data;
    {
        PairingFixture f;
        data = f.dir.path();
        ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
        ASSERT_TRUE(f.wait_for_polls());
        ASSERT_TRUE(f.ctx->paired);
        for (const auto& p : f.payloads()) EXPECT_EQ(p.find("tok-SECRET-9911"), std::string::npos);

        // A restart: the database and the key file are opened anew.
        auto db = recorder_core::queue::QueueDb::open(data / "queue.sqlite3").value();
        auto protector = norvexia_recorder_lib::token::SodiumTokenProtector::open(data / "config").value();
        EXPECT_EQ(norvexia_recorder_lib::token::read_device_token(*db, *protector),
                  (norvexia_recorder_lib::token::StoredToken{"tok-SECRET-9911", server.base_url()}));

        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(file_bytes(entry.path()).find("tok-SECRET-9911"), std::string::npos) << entry.path();
        }
    }
    EXPECT_FALSE(logs.records().empty());
    for (const char* secret : {"tok-SECRET-9911", "secret-5566", "CODE-7788"}) EXPECT_FALSE(logs.contains(secret)) << secret;
}

}  // namespace
