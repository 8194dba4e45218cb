#include <gtest/gtest.h>

#include <thread>

#include "account/account_check.hpp"
#include "app_fixture.hpp"
#include "pairing/pairing_state.hpp"
#include "testsupport/log_capture.hpp"

namespace {

using namespace app_fixture;
using namespace std::chrono_literals;
using testsupport::Reply;

TEST(AccountCheckTest, ValidTokenStoresTheAccount) {
    AppFixture f;
    f.pair("secret-token");
    f.server.script("GET", "/api/me",
                    {Reply::json(200, R"({"email":"eva@example.test","device_name":"pracovna","name":""})")});
    testsupport::LogCapture logs;
    lib::account::verify_token_on_start(*f.shell);
    EXPECT_TRUE(f.state->is_paired());
    ASSERT_TRUE(f.state->pairing->account.has_value());
    EXPECT_EQ(*f.state->pairing->account, (lib::pairing::Account{"eva@example.test", std::nullopt}));
    EXPECT_EQ(f.server.requests("GET", "/api/me").at(0).header("authorization"), "Bearer secret-token");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::info),
              std::vector<std::string>{"token je platný, zařízení pracovna"});
}

TEST(AccountCheckTest, RejectedTokenUnpairs) {
    AppFixture f;
    f.pair("secret-token");
    f.server.script("GET", "/api/me", {Reply::json(401, R"({"error":"unauthorized"})")});
    lib::account::verify_token_on_start(*f.shell);
    EXPECT_FALSE(f.state->is_paired());
    EXPECT_EQ(f.state->api_target->token(), std::nullopt);
    EXPECT_EQ(f.recorder_events(), std::vector<std::string>{R"({"type":"unpaired"})"});
    EXPECT_EQ(f.notifier->shown().size(), 1u);
}

TEST(AccountCheckTest, NeverPairedSendsNothingAndWarnsOfNothing) {
    AppFixture f;
    testsupport::LogCapture logs;
    lib::account::verify_token_on_start(*f.shell);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.recorder_events(), std::vector<std::string>{R"({"type":"unpaired"})"});
    EXPECT_TRUE(f.notifier->shown().empty());
    for (const auto& r : logs.records()) EXPECT_LT(r.level, spdlog::level::warn) << r.message;
}

TEST(AccountCheckTest, ServerTroubleChangesNothing) {
    AppFixture f;
    f.pair("secret-token");
    f.server.script("GET", "/api/me", {Reply::json(503, R"({"error":"maintenance"})")});
    testsupport::LogCapture logs;
    lib::account::verify_token_on_start(*f.shell);
    EXPECT_TRUE(f.state->is_paired());
    EXPECT_EQ(f.state->api_target->token(), "secret-token");
    EXPECT_TRUE(f.recorder_events().empty());
    const auto info = logs.messages("norvexia_recorder_lib", spdlog::level::info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].rfind("token nelze teď ověřit: ", 0), 0u);
}

TEST(AccountCheckTest, UnpairWhileTheRequestRunsIsNotUndone) {
    AppFixture f;
    f.pair("secret-token");
    Reply slow = Reply::json(200, R"({"email":"eva@example.test","device_name":"pracovna","name":"Eva"})");
    slow.delay = 500ms;
    f.server.script("GET", "/api/me", {slow});
    std::thread check([&] { lib::account::verify_token_on_start(*f.shell); });
    ASSERT_TRUE(f.server.wait_for_requests(1, 5000ms));
    lib::pairing::forget_device_token(*f.state->pairing);
    check.join();
    EXPECT_FALSE(f.state->is_paired());
    EXPECT_FALSE(f.state->pairing->account.has_value());
}

TEST(AccountCheckTest, AnAnswerForTheOldTokenLeavesANewPairingAlone) {
    AppFixture f;
    f.pair("old-token");
    Reply slow = Reply::json(200, R"({"email":"stary@example.test","device_name":"stary","name":"Starý"})");
    slow.delay = 1s;
    f.server.script("GET", "/api/me", {slow});
    testsupport::LogCapture logs;
    std::thread check([&] { lib::account::verify_token_on_start(*f.shell); });
    ASSERT_TRUE(f.server.wait_for_requests(1, 5000ms));
    const lib::pairing::Account fresh{"nova@example.test", std::string("Nová")};
    ASSERT_TRUE(lib::pairing::store_pairing(*f.state->pairing, "new-token", fresh));
    check.join();
    EXPECT_TRUE(f.state->is_paired());
    EXPECT_EQ(f.state->api_target->token(), "new-token");
    ASSERT_TRUE(f.state->pairing->account.has_value());
    EXPECT_EQ(*f.state->pairing->account, fresh);
    EXPECT_FALSE(logs.contains("token je platný, zařízení stary"));
}

TEST(AutostartDefaultTest, SwitchedOnOnceAtTheFirstStart) {
    AppFixture f;
    FakeAutostart facility;
    testsupport::LogCapture logs;
    lib::account::apply_autostart_default(*f.shell, facility);
    EXPECT_TRUE(facility.on);
    EXPECT_TRUE(f.state->autostart.load());
    EXPECT_EQ(f.state->db->get_setting("autostart_defaulted").value(), "1");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::info),
              std::vector<std::string>{"spuštění po přihlášení zapnuto (výchozí nastavení)"});

    // The user switches it off; later starts leave it off.
    ASSERT_TRUE(lib::account::apply_autostart(*f.shell, facility, false));
    EXPECT_FALSE(f.state->autostart.load());
    lib::account::apply_autostart_default(*f.shell, facility);
    EXPECT_FALSE(facility.on);
}

TEST(AutostartDefaultTest, AnyStoredMarkCountsAsApplied) {
    AppFixture f;
    FakeAutostart facility;
    ASSERT_TRUE(f.state->db->set_setting("autostart_defaulted", "0"));
    lib::account::apply_autostart_default(*f.shell, facility);
    EXPECT_EQ(facility.switches, 0);
}

TEST(AutostartDefaultTest, AlreadyOnOnlyWritesTheMark) {
    AppFixture f;
    FakeAutostart facility;
    facility.on = true;
    f.state->autostart.store(true);
    lib::account::apply_autostart_default(*f.shell, facility);
    EXPECT_EQ(facility.switches, 0);
    EXPECT_EQ(f.state->db->get_setting("autostart_defaulted").value(), "1");
}

TEST(AutostartDefaultTest, FailureIsTriedAgainAtTheNextStart) {
    AppFixture f;
    FakeAutostart facility;
    facility.fail = true;
    testsupport::LogCapture logs;
    lib::account::apply_autostart_default(*f.shell, facility);
    lib::account::apply_autostart_default(*f.shell, facility);
    EXPECT_EQ(facility.switches, 2);
    EXPECT_EQ(f.state->db->get_setting("autostart_defaulted").value(), std::nullopt);
    EXPECT_FALSE(f.state->autostart.load());
    const auto warnings = logs.messages("norvexia_recorder_lib", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "spuštění po přihlášení nelze zapnout: Spuštění po přihlášení se nepodařilo nastavit: složka autostart "
              "je jen pro čtení");
}

}  // namespace
