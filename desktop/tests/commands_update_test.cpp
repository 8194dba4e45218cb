#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "testsupport/minisign_key.hpp"
#include "update_fixture.hpp"

namespace {

using namespace command_fixture;
using testsupport::Reply;

// The commands over an application whose updater asks a loopback release server.
struct UpdateCommands {
    testsupport::TempDir keys;
    testsupport::MinisignKey key = testsupport::MinisignKey::generate(keys.path(), "release");
    testsupport::HttpServer releases;
    CommandFixture f{{}, true, update_fixture::UpdateFixture::context(releases, key)};

    void publish(const std::string& version, std::optional<std::string> notes) {
        const std::string url = releases.base_url() + "/releases/norvexia-recorder";
        const std::string signature = key.sign("program", "version=" + version);
        releases.script("GET", "/latest.json",
                        {Reply::json(200, update_fixture::UpdateFixture::manifest(version, url, signature, notes))});
    }
};

TEST(UpdateCheckCommand, NothingNewerAnywhere) {
    UpdateCommands u;
    u.publish("0.1.5", std::nullopt);
    EXPECT_EQ(u.f.call("check_for_update", {{"force", false}}).text, R"({"update":null,"current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, ANewerReleaseIsInstallable) {
    UpdateCommands u;
    u.publish("0.2.0", "Opravy nahrávání");
    EXPECT_EQ(u.f.call("check_for_update", {{"force", false}}).text,
              R"({"update":{"version":"0.2.0","notes":"Opravy nahrávání","url":null,"installable":true},)"
              R"("current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, AVersionOnlyTheServerKnowsIsADownload) {
    UpdateCommands u;
    u.releases.script("GET", "/latest.json", {Reply::json(404, "")});
    u.f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.3.0","url":"https://get/0.3.0"})")});
    EXPECT_EQ(u.f.call("check_for_update", {{"force", true}}).text,
              R"({"update":{"version":"0.3.0","notes":null,"url":"https://get/0.3.0","installable":false},)"
              R"("current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, OfflineIsAProblemInAnAnswerNotARejection) {
    UpdateCommands u;
    u.releases.script("GET", "/latest.json", {Reply::json(503, "")});
    u.f.app.server.script("GET", "/api/app-version", {Reply::json(502, "")});
    auto reply = u.f.call("check_for_update", {{"force", true}});
    ASSERT_TRUE(reply.resolved()) << reply;
    auto v = reply.value();
    EXPECT_EQ(v["update"], nullptr);
    EXPECT_EQ(v["problem"], "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server "
                            "nedostupný. (kontrola aktualizací selhala: the update endpoint answered with status 503)");
    EXPECT_EQ(u.f.app.server.count("GET", "/api/app-version"), 1u);
}

}  // namespace
