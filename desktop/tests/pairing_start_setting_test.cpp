// A pairing start whose new server address cannot be stored: the code still comes, the address is used until
// the program ends, and the failure is a warning.
#include <gtest/gtest.h>

#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "pairing_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using pairing_test::PairingFixture;
using pairing_test::start_reply;
using testsupport::Reply;

TEST(PairingStart, AnAddressThatCannotBeStoredIsAWarningAndTheStartGoesOn) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("ABCD-1234", 600)});
    server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    PairingFixture f;
    f.ctx->db->set_setting("server_url", "https://old.example").value();
    // The settings table refuses this key as a full disk would, whichever way the row is written.
    for (const char* when : {"INSERT", "UPDATE"}) {
        f.ctx->db->lock()
            ->execute(std::string("CREATE TRIGGER full_disk_") + when + " BEFORE " + when +
                          " ON settings WHEN NEW.key = 'server_url' BEGIN SELECT RAISE(ABORT, 'database or disk is "
                          "full'); END",
                      {})
            .value();
    }
    testsupport::LogCapture logs;

    auto reply = norvexia_recorder_lib::pairing::start_pairing(f.ctx, server.base_url());

    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->code, "ABCD-1234");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::warn),
              std::vector<std::string>{"server URL se nepodařilo uložit: db: database or disk is full"});
    // This run talks to the new address; the next start reads the old one.
    EXPECT_EQ(norvexia_recorder_lib::pairing::current_server_url(*f.ctx), server.base_url());
    EXPECT_EQ(f.ctx->api_target->base_url(), server.base_url());
    EXPECT_EQ(f.ctx->db->get_setting("server_url").value(), "https://old.example");
    EXPECT_NE(f.ctx->pairing_slot, nullptr);
}

}  // namespace
