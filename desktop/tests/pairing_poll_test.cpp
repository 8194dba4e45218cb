// The poll thread of a pairing attempt: how each way an attempt can end reaches the window and the state.
#include <gtest/gtest.h>

#include "pairing/pairing_poll.hpp"
#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "pairing_fixture.hpp"
#include "testsupport/log_capture.hpp"
#include "token/device_token_store.hpp"

namespace {

using namespace std::chrono_literals;
using norvexia_recorder_lib::pairing::start_pairing;
using pairing_test::PairingFixture;
using pairing_test::start_reply;
using testsupport::Reply;

Reply approved(const std::string& extra = R"(,"user":{"email":"poll@x.cz","name":"Poll"})") {
    return Reply::json(200, R"({"status":"approved","device_token":"dev-tok-777","device_id":5)" + extra + "}");
}
Reply pending() { return Reply::json(200, R"({"status":"pending","device_token":null})"); }

struct EndCase {
    const char* name;
    std::vector<Reply> polls;
    Reply me;
    std::int64_t expires_in;
    // The one "pairing-event", or null when none is expected.
    const char* event;
    bool paired;
    std::size_t polls_sent;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class PairingEnd : public testing::TestWithParam<EndCase> {};

TEST_P(PairingEnd, WindowAndStateLearnTheOutcome) {
    const auto& c = GetParam();
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("ABCD-1234", c.expires_in)});
    server.script("POST", "/api/pair/poll", c.polls);
    server.script("GET", "/api/me", {c.me});
    PairingFixture f;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    if (c.event) {
        ASSERT_EQ(f.payloads(), std::vector<std::string>{c.event});
    } else {
        EXPECT_TRUE(f.payloads().empty());
    }
    EXPECT_EQ(f.ctx->paired.load(), c.paired);
    EXPECT_EQ(f.ctx->api_target->token().has_value(), c.paired);
    EXPECT_EQ(f.ctx->pairing_slot, nullptr);
    EXPECT_EQ(server.count("POST", "/api/pair/poll"), c.polls_sent);
    for (const auto& r : server.requests("POST", "/api/pair/poll")) {
        EXPECT_EQ(r.body, R"({"poll_secret":"poll-secret-xyz"})");
        EXPECT_FALSE(r.has_header("authorization"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairingEnd,
    testing::Values(
        EndCase{"approved_with_account", {pending(), approved()},
                Reply::json(200, R"({"email":"me@x.cz","device_name":"testpc","name":"Jana"})"), 600,
                R"({"account":{"email":"me@x.cz","name":"Jana"},"detail":null,"status":"approved"})", true, 2},
        EndCase{"approved_account_request_fails", {approved()}, Reply::json(500, ""), 600,
                R"({"account":{"email":"poll@x.cz","name":"Poll"},"detail":null,"status":"approved"})", true, 1},
        EndCase{"approved_without_any_user", {approved("")}, Reply::json(500, ""), 600,
                R"({"account":{"email":"","name":null},"detail":null,"status":"approved"})", true, 1},
        EndCase{"empty_name_is_null", {approved()},
                Reply::json(200, R"({"email":"me@x.cz","device_name":"d","name":""})"), 600,
                R"({"account":{"email":"me@x.cz","name":null},"detail":null,"status":"approved"})", true, 1},
        EndCase{"pending_until_the_limit", {pending()}, Reply::json(500, ""), 9,
                R"({"account":null,"detail":"Párovací kód vypršel.","status":"expired"})", false, 5},
        EndCase{"limit_over_ten_minutes_is_capped", {pending()}, Reply::json(500, ""), 3600,
                R"({"account":null,"detail":"Párovací kód vypršel.","status":"expired"})", false, 300},
        EndCase{"no_time_at_all", {pending()}, Reply::json(500, ""), -5,
                R"({"account":null,"detail":"Párovací kód vypršel.","status":"expired"})", false, 0},
        EndCase{"code_gone", {pending(), Reply::json(410, "")}, Reply::json(500, ""), 600,
                R"({"account":null,"detail":"Párovací kód vypršel nebo byl zamítnut.","status":"expired"})", false, 2},
        EndCase{"errors_do_not_end_the_attempt",
                {Reply::json(500, ""), Reply::json(401, ""), Reply::json(200, R"({"status":"approved"})"),
                 Reply::json(200, R"({"status":"weird\"one"})"),
                 Reply::json(200, R"({"status":"pending","device_id":"5"})"), approved()},
                Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})"), 600,
                R"({"account":{"email":"me@x.cz","name":null},"detail":null,"status":"approved"})", true, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairingPoll, ErrorsAreLoggedAtDebugAndPollsAreTwoSecondsApart) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll",
                  {Reply::json(200, R"({"status":"approved"})"), Reply::json(200, R"({"status":"weird\"one"})"),
                   Reply::json(410, "")});
    PairingFixture f;
    testsupport::LogCapture logs;
    const auto started = f.clock->now();

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::debug),
              (std::vector<std::string>{"párovací poll: unexpected response: approved pairing without device_token",
                                        R"(párovací poll: unexpected response: unknown pairing status "weird\"one")"}));
    EXPECT_EQ(f.clock->now() - started, 6s);
}

TEST(PairingPoll, CancelWhileWaitingEndsSilently) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    PairingFixture f;
    f.ctx->clock = recorder_core::system_clock();
    testsupport::LogCapture logs;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    norvexia_recorder_lib::pairing::cancel_pairing(*f.ctx);
    ASSERT_TRUE(f.wait_for_polls(5s));

    EXPECT_TRUE(f.payloads().empty());
    EXPECT_EQ(server.count("POST", "/api/pair/poll"), 0u);
    EXPECT_TRUE(logs.contains("párování zrušeno uživatelem"));
}

TEST(PairingPoll, CancelDuringTheAccountRequestStoresNothing) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll", {approved()});
    PairingFixture f;
    server.handle("GET", "/api/me", [&](const auto&) {
        norvexia_recorder_lib::pairing::cancel_pairing(*f.ctx);
        return Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})");
    });
    testsupport::LogCapture logs;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_TRUE(f.payloads().empty());
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_EQ(f.ctx->db->get_setting("device_token").value(), std::nullopt);
    EXPECT_TRUE(logs.contains("párování zrušeno těsně před dokončením — token se nepoužije"));
    // The account was asked for with the new token through the attempt's own client only.
    EXPECT_EQ(server.requests("GET", "/api/me").at(0).header("authorization"), "Bearer dev-tok-777");
}

TEST(PairingPoll, ApprovalStoresSealedTokenAccountAndRefreshesTray) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll", {approved()});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"me@x.cz","device_name":"d","name":"Jana"})")});
    PairingFixture f;
    testsupport::LogCapture logs;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_EQ(f.ctx->api_target->token(), "dev-tok-777");
    EXPECT_EQ(f.ctx->account, (norvexia_recorder_lib::pairing::Account{"me@x.cz", "Jana"}));
    EXPECT_EQ(f.tray_refreshes, 1);
    const auto stored = f.ctx->db->get_setting("device_token").value().value();
    EXPECT_EQ(stored.find("dev-tok-777"), std::string::npos);
    EXPECT_EQ(norvexia_recorder_lib::token::read_device_token(*f.ctx->db, *f.ctx->protector),
              (norvexia_recorder_lib::token::StoredToken{"dev-tok-777", server.base_url()}));
    EXPECT_EQ(f.ctx->db->get_setting("server_url").value(), server.base_url());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::info).back(),
              "zařízení spárováno s účtem me@x.cz");
}

TEST(PairingPoll, FailedStoreReportsErrorAndKeepsOldState) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply()});
    server.script("POST", "/api/pair/poll", {approved()});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})")});
    PairingFixture f;
    // The settings table refuses writes from now on.
    f.ctx->db->lock()
        ->execute("CREATE TRIGGER no_token BEFORE INSERT ON settings WHEN NEW.key='device_token' "
                  "BEGIN SELECT RAISE(ABORT, 'read-only settings'); END",
                  {})
        .value();

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    ASSERT_EQ(f.pairing_events().size(), 1u);
    EXPECT_EQ(f.pairing_events()[0]["status"], "error");
    EXPECT_EQ(f.pairing_events()[0]["detail"], "token se nepodařilo uložit: db: read-only settings");
    EXPECT_FALSE(f.ctx->paired);
    EXPECT_EQ(f.ctx->api_target->token(), std::nullopt);
    EXPECT_EQ(f.tray_refreshes, 0);
}

TEST(PairingPoll, RefusedEmissionIsOnlyADebugLine) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("C", 0)});
    PairingFixture f;
    f.ctx->emit_event = [](const std::string&, const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("window closed"));
    };
    testsupport::LogCapture logs;

    ASSERT_TRUE(start_pairing(f.ctx, server.base_url()).has_value());
    ASSERT_TRUE(f.wait_for_polls());

    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::debug),
              std::vector<std::string>{"párovací událost se nepodařilo poslat do okna: window closed"});
}

}  // namespace
