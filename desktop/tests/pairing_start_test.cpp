// Starting a pairing: the typed address, the device name, the request, and what a start changes.
#include <gtest/gtest.h>

#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "pairing_fixture.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using norvexia_recorder_lib::pairing::normalize_server_url;
using norvexia_recorder_lib::pairing::pairing_device_name;
using norvexia_recorder_lib::pairing::start_pairing;
using pairing_test::PairingFixture;
using pairing_test::start_reply;
using testsupport::Reply;

TEST(PairingAddress, TypedAddressBecomesSchemeAndHost) {
    struct Case {
        const char* typed;
        std::string expected;  // a base address, or the refusal
    };
    const Case cases[] = {
        {"   ", "Zadej adresu serveru."},
        {"", "Zadej adresu serveru."},
        {"notes.example.cz", "https://notes.example.cz"},
        {"  http://notes.example.cz/app/pair?x=1 ", "http://notes.example.cz"},
        {"https://notes.example.cz///", "https://notes.example.cz"},
        {"https:// notes.example.cz /x", "https://notes.example.cz"},
        {"https://user@host:8443/", "https://user@host:8443"},
        {"HTTPS://notes.example.cz", "Adresa serveru musí začínat http:// nebo https://."},
        {"ftp://notes.example.cz", "Adresa serveru musí začínat http:// nebo https://."},
        {"://notes.example.cz", "Adresa serveru musí začínat http:// nebo https://."},
        {"https://", "Adresa serveru není platná."},
        {"https:///path", "Adresa serveru není platná."},
        {"https://  /path", "Adresa serveru není platná."},
    };
    for (const auto& c : cases) {
        auto result = normalize_server_url(c.typed);
        EXPECT_EQ(result ? *result : result.error(), c.expected) << "typed: '" << c.typed << "'";
    }
}

TEST(PairingAddress, DeviceNameFromHostName) {
    EXPECT_EQ(pairing_device_name("  laptop.local ", "linux"), "laptop");
    EXPECT_EQ(pairing_device_name("laptop.local.local", "linux"), "laptop");
    EXPECT_EQ(pairing_device_name("laptop.LOCAL", "linux"), "laptop.LOCAL");
    EXPECT_EQ(pairing_device_name(".local.local", "linux"), "Norvexia Recorder (linux)");
    EXPECT_EQ(pairing_device_name("", "linux"), "Norvexia Recorder (linux)");
    EXPECT_EQ(pairing_device_name("pc-01", "linux"), "pc-01");
}

TEST(PairingStart, SendsDeviceDescriptionAndSwitchesTheServerAddress) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start", {start_reply("ABCD-1234", 3600)});
    server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    PairingFixture f;
    testsupport::LogCapture logs;

    auto reply = start_pairing(f.ctx, server.base_url() + "/some/path/");

    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->code, "ABCD-1234");
    EXPECT_EQ(reply->verify_url, "https://srv/pair");
    EXPECT_EQ(reply->expires_in, 3600);
    auto sent = server.requests("POST", "/api/pair/start");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"app_version":"0.1.5","device_name":"testpc","platform":"linux"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(sent[0].has_header("authorization"));
    EXPECT_EQ(f.ctx->db->get_setting("server_url").value(), server.base_url());
    EXPECT_EQ(norvexia_recorder_lib::pairing::current_server_url(*f.ctx), server.base_url());
    EXPECT_EQ(f.ctx->api_target->base_url(), server.base_url());
    EXPECT_NE(f.ctx->pairing_slot, nullptr);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::info),
              std::vector<std::string>{"párování začalo, kód se zobrazuje jen v okně aplikace"});
    EXPECT_FALSE(logs.contains("ABCD-1234"));
    EXPECT_FALSE(logs.contains("poll-secret-xyz"));
}

TEST(PairingStart, ServerRefusalsBecomeCzechTextsAndChangeNothing) {
    struct Case {
        Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {Reply::json(404, ""), "Server na této adrese Norvexia API nenabízí — zkontroluj adresu."},
        {Reply::json(410, ""), "Párovací kód vypršel nebo byl zamítnut."},
        {Reply::json(429, ""), "Příliš mnoho pokusů o párování — zkus to znovu za minutu."},
        {Reply::json(401, ""), "Zařízení není spárováno — spáruj ho znovu."},
        {Reply::json(500, R"({"error":"db_down"})"), "Server odpověděl chybou 500 (db_down)."},
        {Reply::json(200, R"({"code":"A","poll_secret":"s","verify_url":"u","expires_in":"10"})"),
         "Neočekávaná odpověď serveru: error decoding response body"},
        {Reply::json(200, "not json"), "Neočekávaná odpověď serveru: error decoding response body"},
    };
    for (const auto& c : cases) {
        testsupport::HttpServer server;
        server.script("POST", "/api/pair/start", {c.reply});
        PairingFixture f;
        f.ctx->api_target->set_token("old-token");
        f.ctx->paired = true;
        auto running = std::make_shared<std::atomic<bool>>(false);
        f.ctx->pairing_slot = running;

        auto reply = start_pairing(f.ctx, server.base_url());

        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), c.text);
        EXPECT_EQ(f.ctx->api_target->base_url(), "https://old.example");
        EXPECT_EQ(f.ctx->api_target->token(), "old-token");
        EXPECT_TRUE(f.ctx->paired);
        EXPECT_FALSE(running->load());
        EXPECT_EQ(f.ctx->pairing_slot, running);
        EXPECT_EQ(f.ctx->db->get_setting("server_url").value(), std::nullopt);
    }
}

TEST(PairingStart, UnreachableServerAndRefusedAddressSendNothing) {
    PairingFixture f;
    int port = 0;
    { testsupport::HttpServer gone; port = gone.port(); }
    EXPECT_EQ(start_pairing(f.ctx, "http://127.0.0.1:" + std::to_string(port)).error(),
              "Server není dostupný — zkontroluj adresu a připojení.");
    EXPECT_EQ(start_pairing(f.ctx, " ").error(), "Zadej adresu serveru.");
    EXPECT_EQ(f.ctx->poll_threads.load(), 0);
}

}  // namespace
