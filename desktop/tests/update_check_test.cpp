// The update check: the updater's answer, the pending update, and the fall-back to the server's version.
#include <gtest/gtest.h>

#include "pairing/pairing_state.hpp"
#include "testsupport/log_capture.hpp"
#include "update/check_update.hpp"
#include "update/manifest.hpp"
#include "update_fixture.hpp"

namespace {

namespace lib = norvexia_recorder_lib;
using lib::update::UpdateInfo;
using lib::version::Force;
using testsupport::Reply;
using update_fixture::UpdateFixture;

std::optional<lib::update::Update> pending(lib::state::AppState& state) {
    std::lock_guard lock(state.pending_update_mutex);
    return state.pending_update;
}

std::string json_of(const std::optional<UpdateInfo>& info) {
    std::string out;
    lib::update::serialize_update_info(info, out);
    return out;
}

TEST(UpdateCheck, ANewerReleaseIsInstallableAndKeptPending) {
    UpdateFixture f;
    f.publish("0.1.6", "new program", "  Opravy chyb\n");

    const auto outcome = lib::update::check_update(*f.app.shell, Force::No);

    EXPECT_EQ(outcome.update, (UpdateInfo{"0.1.6", "  Opravy chyb\n", std::nullopt, true}));
    EXPECT_EQ(outcome.current, "0.1.5");
    EXPECT_EQ(outcome.problem, std::nullopt);
    const auto kept = pending(*f.app.state);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->version, "0.1.6");
    EXPECT_EQ(kept->url, f.package_url());
    EXPECT_TRUE(kept->signature.starts_with("untrusted comment:"));
    EXPECT_EQ(f.app.server.count("GET", "/api/app-version"), 0u) << "no fall-back when the updater answers";
}

TEST(UpdateCheck, BlankNotesAreNoNotes) {
    UpdateFixture f;
    for (const std::string& blank : {std::string(""), std::string(" \t\r\n"), std::string("\u00a0\u3000\u2028")}) {
        f.publish("0.1.6", "new program", blank);
        EXPECT_EQ(lib::update::check_update(*f.app.shell, Force::No).update->notes, std::nullopt) << blank;
    }
    f.publish("0.1.6", "new program");
    EXPECT_EQ(lib::update::check_update(*f.app.shell, Force::No).update->notes, std::nullopt);
}

TEST(UpdateCheck, NothingNewerEmptiesThePendingUpdate) {
    UpdateFixture f;
    f.publish("0.1.6", "new program");
    lib::update::check_update(*f.app.shell, Force::No);
    ASSERT_TRUE(pending(*f.app.state).has_value());

    for (const std::string version : {"0.1.5", "0.1.5.0", "0.1.4", "v0.1.5"}) {
        f.publish(version, "same program");
        const auto outcome = lib::update::check_update(*f.app.shell, Force::No);
        EXPECT_EQ(outcome.update, std::nullopt) << version;
        EXPECT_EQ(outcome.problem, std::nullopt) << version;
        EXPECT_FALSE(pending(*f.app.state).has_value()) << version;
    }
}

TEST(UpdateCheck, AFailedUpdaterFallsBackToTheServerAndKeepsThePendingUpdate) {
    UpdateFixture f;
    f.publish("0.1.6", "new program");
    lib::update::check_update(*f.app.shell, Force::No);
    f.releases.script("GET", "/latest.json", {Reply::json(500, "{}")});
    f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.2.0","url":"https://get/0.2.0"})")});
    testsupport::LogCapture logs;

    const auto outcome = lib::update::check_update(*f.app.shell, Force::No);

    EXPECT_EQ(outcome.update, (UpdateInfo{"0.2.0", std::nullopt, "https://get/0.2.0", false}));
    EXPECT_EQ(outcome.problem, std::nullopt);
    EXPECT_EQ(pending(*f.app.state)->version, "0.1.6");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::info),
              std::vector<std::string>{"kontrola aktualizací selhala: the update endpoint answered with status 500 — "
                                       "zkouším upozornění přes /api/app-version"});
}

TEST(UpdateCheck, TheFallBackAsksTheServerOnceADayUnlessForced) {
    UpdateFixture f;
    f.releases.script("GET", "/latest.json", {Reply::json(404, "")});
    f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.2.0"})")});

    lib::update::check_update(*f.app.shell, Force::No);
    const auto second = lib::update::check_update(*f.app.shell, Force::No);
    EXPECT_EQ(f.app.server.count("GET", "/api/app-version"), 1u);
    EXPECT_EQ(second.update, (UpdateInfo{"0.2.0", std::nullopt, std::nullopt, false}));
    EXPECT_EQ(second.problem, std::nullopt);
    lib::update::check_update(*f.app.shell, Force::Yes);
    EXPECT_EQ(f.app.server.count("GET", "/api/app-version"), 2u);
}

// The user's text names what the server's version check met, the last source asked; the updater's own
// failure goes to the log.
TEST(UpdateCheck, NoSourceAnsweringIsAProblemThatNamesTheServersFailure) {
    UpdateFixture f;
    f.releases.script("GET", "/latest.json", {Reply::json(503, "")});
    f.app.server.script("GET", "/api/app-version",
                        {Reply::json(200, R"({"version":"0.3.0","url":"https://get"})"), Reply::json(502, "")});
    lib::update::check_update(*f.app.shell, Force::Yes);
    testsupport::LogCapture logs;

    const auto outcome = lib::update::check_update(*f.app.shell, Force::Yes);

    EXPECT_EQ(outcome.update, (UpdateInfo{"0.3.0", std::nullopt, "https://get", false})) << "from the earlier answer";
    EXPECT_EQ(outcome.problem,
              "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server nedostupný. (HTTP 502)");
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::info),
              std::vector<std::string>{"kontrola aktualizací selhala: the update endpoint answered with status 503 — "
                                       "zkouším upozornění přes /api/app-version"});

    // A server that cannot be reached at all is named so (nothing listens on port 0).
    lib::pairing::set_server_url(*f.app.state->pairing, "http://127.0.0.1:0");
    const auto offline = lib::update::check_update(*f.app.shell, Force::Yes);
    EXPECT_EQ(offline.problem, "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server "
                               "nedostupný. (error sending request for url (http://127.0.0.1:0/api/app-version))");
}

TEST(UpdateCheck, TheServerReportingTheRunningVersionIsNoUpdateAndNoProblem) {
    UpdateFixture f;
    f.releases.script("GET", "/latest.json", {Reply::json(200, "not json")});
    f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.1.5"})")});
    const auto outcome = lib::update::check_update(*f.app.shell, Force::Yes);
    EXPECT_EQ(outcome.update, std::nullopt);
    EXPECT_EQ(outcome.problem, std::nullopt);
    EXPECT_EQ(outcome.current, "0.1.5");
}

TEST(UpdateCheck, AnUpdaterThatCannotBeBuiltNamesWhy) {
    struct Case {
        const char* name;
        std::function<void(lib::config::UpdaterSettings&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no key", [](auto& s) { s.pubkey.clear(); }, "kontrolu aktualizací nelze spustit: no updater public key is configured"},
        {"no endpoint", [](auto& s) { s.endpoints.clear(); }, "kontrolu aktualizací nelze spustit: no update endpoint is configured"},
        {"plain http outside a test build",
         [](auto& s) { s.plain_http_loopback = false; },
         "kontrolu aktualizací nelze spustit: the update endpoint cannot be used: only https addresses are accepted: "},
        {"plain http to another computer",
         [](auto& s) { s.endpoints = {"http://192.0.2.1/latest.json"}; },
         "kontrolu aktualizací nelze spustit: the update endpoint cannot be used: only https addresses are accepted: "
         "http://192.0.2.1/latest.json"},
        {"a key that is not base64", [](auto& s) { s.pubkey = "RWS*"; },
         "kontrolu aktualizací nelze spustit: the updater public key cannot be used: the public key setting is not base64"},
    };
    for (const auto& c : cases) {
        testsupport::HttpServer releases;
        testsupport::TempDir keys;
        auto key = testsupport::MinisignKey::generate(keys.path(), "k");
        auto context = UpdateFixture::context(releases, key);
        c.change(context.config.updater);
        app_fixture::AppFixture app(true, context);
        app.server.script("GET", "/api/app-version", {Reply::json(503, "")});
        testsupport::LogCapture logs;

        const auto outcome = lib::update::check_update(*app.shell, Force::Yes);

        const auto logged = logs.messages("norvexia_recorder_lib::update", spdlog::level::info);
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_TRUE(logged[0].starts_with(c.message)) << c.name << ": " << logged[0];
        EXPECT_EQ(outcome.problem, "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server "
                                   "nedostupný. (HTTP 503)")
            << c.name;
        EXPECT_EQ(releases.requests().size(), 0u) << c.name;
    }
}

TEST(UpdateCheck, AManifestThatCannotBeUsedFallsBack) {
    UpdateFixture f;
    const std::string url = f.package_url();
    struct Case {
        std::string manifest;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{", "the manifest is not valid JSON"},
        {R"({"version":"0.1.6","version":"0.1.7","platforms":{}})", "the manifest is not valid JSON"},
        {R"({"notes":"x","platforms":{}})", "the manifest lacks a version or its platforms"},
        {R"({"version":"0.1.6","platforms":[]})", "the manifest lacks a version or its platforms"},
        {R"({"version":"0.1.6","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
         "the release 0.1.6 has no package for linux-x86_64"},
        {R"({"version":"0.1.6","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "the manifest's entry for linux-x86_64 lacks its url or signature"},
        {R"({"version":"0.1.6","platforms":{"linux-x86_64":{"url":"ftp://x/p","signature":"s"}}})",
         "the package address cannot be used: only https addresses are accepted: ftp://x/p"},
    };
    f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.1.5"})")});
    for (const auto& c : cases) {
        f.releases.script("GET", "/latest.json", {Reply::json(200, c.manifest)});
        testsupport::LogCapture logs;
        const auto outcome = lib::update::check_update(*f.app.shell, Force::Yes);
        EXPECT_EQ(outcome.update, std::nullopt) << c.manifest;
        EXPECT_TRUE(logs.contains("kontrola aktualizací selhala: " + c.message + " — zkouším")) << c.manifest;
    }
    ASSERT_EQ(std::string(lib::update::UPDATE_PLATFORM), "linux-x86_64") << "the cases above name this platform";
}

TEST(UpdateCheck, UpdateInfoIsWrittenWithItsKeysInOrder) {
    EXPECT_EQ(json_of(std::nullopt), "null");
    EXPECT_EQ(json_of(UpdateInfo{"0.1.6", std::nullopt, std::nullopt, true}),
              R"({"version":"0.1.6","notes":null,"url":null,"installable":true})");
    EXPECT_EQ(json_of(UpdateInfo{"0.2.0", " \"Nové\" funkce\n", "https://get/0.2.0", false}),
              R"({"version":"0.2.0","notes":" \"Nové\" funkce\n","url":"https://get/0.2.0","installable":false})");
    std::string writer = R"({"update":)";
    lib::update::serialize_update_info(UpdateInfo{"1", "\xff", std::nullopt, false}, writer);
    EXPECT_EQ(writer, "{\"update\":{\"version\":\"1\",\"notes\":\"\xEF\xBF\xBD\",\"url\":null,\"installable\":false}")
        << "appends, and a byte that is not UTF-8 does not end the reply";
}

}  // namespace
