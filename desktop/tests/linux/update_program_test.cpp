// The real program's updates: the notice of a new version read back from the notification daemon.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "program_user.hpp"
#include "release_offer.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/minisign_key.hpp"
#include "tray_test_desktop.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;
using testsupport::Reply;

namespace {

class UpdateProgramTest : public testing::Test {
protected:
    void SetUp() override {
#ifndef NORVEXIA_UPDATE_TESTING
        GTEST_SKIP() << "the program is not a test build of the updater (NORVEXIA_UPDATE_TESTING)";
#endif
        dunst = desktop.start_notification_daemon();
        ASSERT_TRUE(dunst.has_value()) << dunst.error();
        ASSERT_TRUE(user.queue()->set_setting("server_url", server.base_url()));
        user.set("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
        user.set("NORVEXIA_TEST_UPDATE_ENDPOINT", releases.base_url() + "/latest.json");
    }

    // The release the build's test key signs, offered at the loopback endpoint.
    void publish(const std::string& version, const std::string& package) {
        release_offer::offer(releases, version, package, release_offer::package(package));
    }

    static std::size_t shown(const std::string& body) {
        const auto bodies = tray_test::shown_notification_bodies();
        return static_cast<std::size_t>(std::count(bodies.begin(), bodies.end(), body));
    }

    tray_test::TestDesktop& desktop = tray_test::TestDesktop::get();
    std::expected<tray_test::Child, std::string> dunst;
    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
    testsupport::HttpServer releases;
    testsupport::HttpServer server;
};

TEST_F(UpdateProgramTest, ANewVersionIsAnnouncedOnceAcrossRestarts) {
    publish("0.1.6", "a newer program");
    const std::string notice =
        "Verze 0.1.6 je připravená. Otevři Norvexia Recorder → Nastavení a klikni na „Nainstalovat a restartovat“.";
    const std::string found = "je dostupná novější verze 0.1.6 (aplikace ji umí nainstalovat sama)";

    // The waits are wide: a sanitizer build with its web engine starts slowly on a loaded machine.
    auto first = user.start("first");
    ASSERT_TRUE(ps::wait_until([&] { return shown(notice) == 1; }, 90s)) << user.log() << first->err();
    EXPECT_EQ(user.count_in_log(found), 1u);
    ASSERT_EQ(first->terminate(30s), 0) << first->err();

    auto second = user.start("second");
    ASSERT_TRUE(ps::wait_until([&] { return user.count_in_log(found) == 2; }, 90s)) << user.log() << second->err();
    // The program's end waits for a check under way, so a notice it were to show is shown by then.
    ASSERT_EQ(second->terminate(30s), 0) << second->err();
    EXPECT_EQ(shown(notice), 1u);
    // Each start's own check asks the endpoint; the window's page may ask once more when it loads.
    EXPECT_GE(releases.count("GET", "/latest.json"), 2u);
}

TEST_F(UpdateProgramTest, WithoutTheManifestTheServersVersionIsAnnouncedForDownload) {
    releases.script("GET", "/latest.json", {Reply::json(404, "")});
    server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.2.0","url":"https://get/0.2.0"})")});

    auto app = user.start("app");
    ASSERT_TRUE(ps::wait_until([&] { return shown("Verze 0.2.0 je ke stažení. Otevři Norvexia Recorder → Nastavení.") == 1; },
                               90s))
        << user.log() << app->err();
    // The window's page runs the same check when it loads, so the fall-back may be logged once more.
    EXPECT_GE(user.count_in_log("kontrola aktualizací selhala: the update endpoint answered with status 404 — "
                                "zkouším upozornění přes /api/app-version"),
              1u);
    EXPECT_EQ(user.count_in_log("je dostupná novější verze 0.2.0 (jen ke stažení)"), 1u);
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

}  // namespace
