#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "pairing/pairing_state.hpp"
#include "pairing_fixture.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace command_fixture;
using testsupport::Reply;

// The pairing pieces of the state wired to the fake shell as the set-up wires them to the real one, on a
// clock that moves by itself so that a poll thread runs through its attempt at once.
struct PairingCommands : CommandFixture {
    PairingCommands() {
        auto& p = *state().pairing;
        p.clock = std::make_shared<testsupport::FakeClock>();
        p.host_name = [] { return std::string("pracovna"); };
        p.refresh_tray = [] {};
        p.emit_event = [&shell = shell()](const std::string& event, const std::string& payload)
            -> std::expected<void, std::string> {
            shell.emit(event, nlohmann::ordered_json::parse(payload));
            return {};
        };
        app.server.script("POST", "/api/pair/start", {pairing_test::start_reply("ABCD-1234", 1200)});
    }
    ~PairingCommands() {
        lib::pairing::cancel_pairing(*state().pairing);
        EXPECT_TRUE(wait_for_polls());
    }

    bool wait_for_polls() {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (state().pairing->poll_threads.load() > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::vector<std::string> pairing_events() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : shell().emitted()) {
            if (event == "pairing-event") out.push_back(payload.dump());
        }
        return out;
    }
};

Reply approved() {
    return Reply::json(200, R"({"status":"approved","device_token":"dev-tok-777","user":{"email":"eva@example.test","name":"Eva"}})");
}

TEST(PairingCommandsTest, AddressesAreCheckedBeforeAnythingIsAsked) {
    PairingCommands f;
    struct Case {
        const char* typed;
        const char* error;
    };
    for (auto c : {Case{"", "Zadej adresu serveru."}, Case{"   ", "Zadej adresu serveru."},
                   Case{"ftp://notes.example", "Adresa serveru musí začínat http:// nebo https://."},
                   Case{"HTTPS://notes.example", "Adresa serveru musí začínat http:// nebo https://."},
                   Case{"https:///meetings", "Adresa serveru není platná."},
                   Case{"http:// /x", "Adresa serveru není platná."}}) {
        EXPECT_EQ(f.call("pair_start", {{"serverUrl", c.typed}}).error(), c.error) << '"' << c.typed << '"';
    }
    EXPECT_TRUE(f.app.server.requests().empty());
    EXPECT_EQ(f.state().db->get_setting("server_url").value(), std::nullopt);
}

TEST(PairingCommandsTest, StartUsesSchemeAndHostAndRepliesTheCodeAsSent) {
    PairingCommands f;
    // Real time: the attempt must still be waiting when the second start fails.
    f.state().pairing->clock = recorder_core::system_clock();
    const std::string base = f.app.server.base_url();
    f.app.server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    auto reply = f.call("pair_start", {{"serverUrl", "  " + base + "/some/path  "}});
    ASSERT_TRUE(reply.resolved()) << reply;
    EXPECT_EQ(reply.text, R"({"code":"ABCD-1234","verify_url":"https://srv/pair","expires_in":1200})");
    EXPECT_EQ(f.state().db->get_setting("server_url").value(), base);
    EXPECT_EQ(f.call("get_state").value()["server_url"], base);
    ASSERT_EQ(f.app.server.count("POST", "/api/pair/start"), 1u);

    // A bare host name is taken as https: here the plain http server cannot answer that.
    const std::string host = base.substr(std::string("http://").size());
    EXPECT_EQ(f.call("pair_start", {{"serverUrl", host}}).error(),
              "Server není dostupný — zkontroluj adresu a připojení.");
    // The failed start changed nothing: the address and the attempt under way stay.
    EXPECT_EQ(f.state().db->get_setting("server_url").value(), base);
    std::lock_guard lock(f.state().pairing->pairing_slot_mutex);
    EXPECT_NE(f.state().pairing->pairing_slot, nullptr);
}

TEST(PairingCommandsTest, ServerRefusalsAreTheUsersTexts) {
    PairingCommands f;
    f.app.server.script("POST", "/api/pair/start",
                        {Reply::json(404, ""), Reply::json(429, R"({"error":"slow_down"})"),
                         Reply::json(503, R"({"error":"maintenance"})"), Reply::json(200, R"({"code":5})")});
    const auto url = f.app.server.base_url();
    EXPECT_EQ(f.call("pair_start", {{"serverUrl", url}}).error(),
              "Server na této adrese Norvexia API nenabízí — zkontroluj adresu.");
    EXPECT_EQ(f.call("pair_start", {{"serverUrl", url}}).error(),
              "Příliš mnoho pokusů o párování — zkus to znovu za minutu.");
    EXPECT_EQ(f.call("pair_start", {{"serverUrl", url}}).error(), "Server odpověděl chybou 503 (maintenance).");
    EXPECT_TRUE(f.call("pair_start", {{"serverUrl", url}}).error().starts_with("Neočekávaná odpověď serveru: "));
}

TEST(PairingCommandsTest, ApprovalPairsAndTellsTheWindow) {
    PairingCommands f;
    f.app.server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})"), approved()});
    f.app.server.script("GET", "/api/me", {Reply::json(200, R"({"email":"eva@example.test","name":"Eva"})")});
    ASSERT_TRUE(f.call("pair_start", {{"serverUrl", f.app.server.base_url()}}).resolved());
    ASSERT_TRUE(f.wait_for_polls());
    ASSERT_EQ(f.pairing_events().size(), 1u);
    EXPECT_NE(f.pairing_events()[0].find(R"("status":"approved")"), std::string::npos);
    auto state = f.call("get_state").value();
    EXPECT_EQ(state["paired"], true);
    EXPECT_EQ(state["account"].dump(), R"({"email":"eva@example.test","name":"Eva"})");
}

TEST(PairingCommandsTest, ACodeThatRanOutIsReportedExpired) {
    PairingCommands f;
    f.app.server.script("POST", "/api/pair/poll", {Reply::json(410, "")});
    ASSERT_TRUE(f.call("pair_start", {{"serverUrl", f.app.server.base_url()}}).resolved());
    ASSERT_TRUE(f.wait_for_polls());
    ASSERT_EQ(f.pairing_events().size(), 1u);
    EXPECT_NE(f.pairing_events()[0].find("Párovací kód vypršel nebo byl zamítnut."), std::string::npos);
    EXPECT_EQ(f.call("get_state").value()["paired"], false);
}

TEST(PairingCommandsTest, CancelAndUnpairEndAnAttemptWithoutAnEvent) {
    for (const char* command : {"pair_cancel", "unpair"}) {
        PairingCommands f;
        // The server never answers the poll: only the cancellation can end the attempt.
        auto& p = *f.state().pairing;
        p.clock = recorder_core::system_clock();
        ASSERT_TRUE(f.call("pair_start", {{"serverUrl", f.app.server.base_url()}}).resolved());
        EXPECT_EQ(f.call(command).text, "null") << command;
        ASSERT_TRUE(f.wait_for_polls()) << command;
        EXPECT_TRUE(f.pairing_events().empty()) << command;
        std::lock_guard lock(p.pairing_slot_mutex);
        EXPECT_EQ(p.pairing_slot, nullptr) << command;
    }
}

TEST(PairingCommandsTest, PairCancelWithoutAnAttemptDoesNothing) {
    PairingCommands f;
    f.app.pair("tok");
    EXPECT_EQ(f.call("pair_cancel").text, "null");
    EXPECT_TRUE(f.state().is_paired());
}

TEST(PairingCommandsTest, UnpairForgetsHereAndTellsTheServerNothing) {
    PairingCommands f;
    testsupport::LogCapture logs;
    f.app.pair("tok");
    {
        std::lock_guard lock(f.state().pairing->account_mutex);
        f.state().pairing->account = lib::pairing::Account{"eva@example.test", "Eva"};
    }
    const auto base = f.state().current_server_url();
    EXPECT_EQ(f.call("unpair").text, "null");
    EXPECT_FALSE(f.state().is_paired());
    EXPECT_EQ(f.state().api_target->token(), std::nullopt);
    EXPECT_EQ(f.state().db->get_setting("device_token").value(), std::nullopt);
    auto state = f.call("get_state").value();
    EXPECT_EQ(state["account"], nullptr);
    // The server address stays; no request was made.
    EXPECT_EQ(state["server_url"], base);
    EXPECT_TRUE(f.app.server.requests().empty());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::commands", spdlog::level::info),
              std::vector<std::string>{"zařízení odpojeno na žádost uživatele"});
    // Unpaired already: nothing to forget, no error.
    EXPECT_EQ(f.call("unpair").text, "null");
}

// The next start would pair the computer again with the token that stayed: the unpairing did not happen, and
// neither the log nor the state says it did.
TEST(PairingCommandsTest, ATokenThatCannotBeDeletedLeavesThePairingAsItWas) {
    PairingCommands f;
    f.app.pair("tok");
    {
        std::lock_guard lock(f.state().pairing->account_mutex);
        f.state().pairing->account = lib::pairing::Account{"eva@example.test", "Eva"};
    }
    ASSERT_TRUE(f.state().db->lock()->execute(
        "CREATE TRIGGER keep BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'databáze je zamčená'); END", {}));
    testsupport::LogCapture logs;

    EXPECT_EQ(f.call("unpair").error(), "Chyba lokální databáze: databáze je zamčená");

    EXPECT_TRUE(logs.messages("norvexia_recorder_lib::commands", spdlog::level::info).empty());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::state", spdlog::level::warn),
              std::vector<std::string>{"token se nepodařilo smazat: db: databáze je zamčená"});
    // What the tray and the window show is read from here: still paired, with the account.
    EXPECT_TRUE(f.state().is_paired());
    EXPECT_EQ(f.state().api_target->token(), "tok");
    EXPECT_TRUE(f.state().db->get_setting("device_token").value().has_value());
    EXPECT_EQ(f.call("get_state").value()["account"]["email"], "eva@example.test");
}

}  // namespace
