// The server version check: throttle, what is remembered, and the version comparison.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "queue/queue_db.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "version/server_version.hpp"

namespace {

using namespace std::chrono_literals;
using norvexia_recorder_lib::version::check_server_version;
using norvexia_recorder_lib::version::Force;
using norvexia_recorder_lib::version::is_newer;
using norvexia_recorder_lib::version::parse_version_parts;
using norvexia_recorder_lib::version::ServerVersion;
using testsupport::Reply;

struct VersionFixture {
    testsupport::TempDir dir;
    std::shared_ptr<recorder_core::queue::QueueDb> db = recorder_core::queue::QueueDb::open(dir / "q.sqlite3").value();
    testsupport::HttpServer server;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    norvexia_recorder_lib::version::VersionCheckOptions options{clock, 2s, "0.1.5"};

    auto check(Force force = Force::No, std::string url = "") {
        return check_server_version(*db, url.empty() ? server.base_url() : url, force, options);
    }
    std::optional<std::string> setting(const char* key) { return db->get_setting(key).value(); }
    std::int64_t now() const { return recorder_core::unix_s(clock->wall_now()); }
};

TEST(VersionCheck, AtMostOneRequestADayUnlessForced) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.1.5"})")});

    f.check();
    f.clock->advance(86'399s);
    f.check();
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 1u);
    f.check(Force::Yes);
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 2u);
    f.clock->advance(86'400s);
    f.check();
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 3u);
    EXPECT_EQ(f.setting("last_version_check_s"), std::to_string(f.now()));
}

TEST(VersionCheck, OnlyAWellFormedRecentTimestampThrottles) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.1.5"})")});
    const std::string now = std::to_string(f.now());
    for (const std::string& stored : {fmt::format(" {}", now), fmt::format("{}x", now), std::to_string(f.now() + 10),
                                      std::string("")}) {
        f.db->set_setting("last_version_check_s", stored).value();
        f.check();
    }
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 4u);
    f.db->set_setting("last_version_check_s", fmt::format("+{}", f.now() - 5)).value();
    f.check();
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 4u);
}

TEST(VersionCheck, RemembersTheAnswerAndReportsANewerVersion) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version",
                    {Reply::json(200, R"({"version":" v0.2.0 ","url":"https://get/0.2.0","extra":1})"),
                     Reply::json(200, R"({"url":"https://get/x"})"), Reply::json(200, R"({"version":"  "})"),
                     Reply::json(200, R"({"version":"0.3","url":"  "})")});

    auto first = f.check(Force::Yes);
    EXPECT_EQ(first.newer, (ServerVersion{"v0.2.0", "https://get/0.2.0"}));
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_EQ(f.setting("latest_version"), "v0.2.0");

    auto without_version = f.check(Force::Yes);
    EXPECT_EQ(without_version.newer, std::nullopt);
    EXPECT_EQ(f.setting("latest_version"), std::nullopt);
    EXPECT_EQ(f.setting("latest_version_url"), std::nullopt);

    EXPECT_EQ(f.check(Force::Yes).newer, std::nullopt);
    EXPECT_EQ(f.check(Force::Yes).newer, (ServerVersion{"0.3", std::nullopt}));
    EXPECT_EQ(f.setting("latest_version_url"), std::nullopt);
}

TEST(VersionCheck, FailureKeepsWhatWasRemembered) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version",
                    {Reply::json(200, R"({"version":"0.2.0","url":"u"})"), Reply::json(404, ""),
                     Reply::json(200, R"({"version":5})")});
    f.check(Force::Yes);
    const auto checked_at = f.setting("last_version_check_s");
    f.clock->advance(100s);
    testsupport::LogCapture logs;

    auto refused = f.check(Force::Yes);
    auto undecodable = f.check(Force::Yes);

    EXPECT_EQ(refused.failure, "HTTP 404");
    EXPECT_EQ(refused.newer, (ServerVersion{"0.2.0", "u"}));
    EXPECT_EQ(undecodable.failure, "error decoding response body");
    EXPECT_EQ(f.setting("last_version_check_s"), checked_at);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::version", spdlog::level::debug),
              (std::vector<std::string>{"kontrola verze na serveru Norvexia selhala: HTTP 404",
                                        "kontrola verze na serveru Norvexia selhala: error decoding response body"}));
}

TEST(VersionCheck, TrailingSlashesGiveTheSameAddressAndNoToken) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version", {Reply::json(200, "{}")});
    f.check(Force::Yes, f.server.base_url() + "///");
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/app-version");
    EXPECT_FALSE(requests[0].has_header("authorization"));
}

// The time limit is for the whole check: a head that comes just in time followed by a slow body fails.
TEST(VersionCheck, TheTimeLimitCoversTheWholeExchange) {
    VersionFixture f;
    f.server.script("GET", "/api/app-version", {[] {
                        Reply r = Reply::json(200, R"({"version":"0.9.0","url":"https://get/0.9.0"})");
                        r.delay = 1000ms;
                        r.fault = Reply::Fault::StallMidBody;
                        r.stall = 1500ms;
                        return r;
                    }()});
    auto checked = f.check(Force::Yes);
    EXPECT_EQ(checked.failure, "error decoding response body");
    EXPECT_EQ(checked.newer, std::nullopt);
    EXPECT_EQ(f.setting("latest_version"), std::nullopt);
}

TEST(VersionCheck, UnreachableServerIsAFailureText) {
    VersionFixture f;
    const std::string url = f.server.base_url();
    f.server.script("GET", "/api/app-version", {[] {
                        Reply r;
                        r.fault = Reply::Fault::DropBeforeHead;
                        return r;
                    }()});
    EXPECT_EQ(f.check(Force::No, url).failure, "error sending request for url (" + url + "/api/app-version)");
    EXPECT_EQ(f.setting("last_version_check_s"), std::nullopt);
    // Only a readable answer counts as a check: the next unforced call asks again.
    f.check(Force::No, url);
    EXPECT_EQ(f.server.count("GET", "/api/app-version"), 2u);
}

// A version endpoint that moved is followed, as far as ten redirects; an eleventh is a failure.
TEST(VersionCheck, RedirectsAreFollowedUpToTen) {
    VersionFixture f;
    testsupport::HttpServer moved_to;
    moved_to.script("GET", "/v2/app-version", {Reply::json(200, R"({"version":"0.4.0","url":"https://get/0.4.0"})")});
    f.server.script("GET", "/api/app-version", {Reply::json(301, "").with_header("Location", "/hop/1")});
    for (int i = 1; i < 9; ++i) {
        f.server.script("GET", fmt::format("/hop/{}", i),
                        {Reply::json(i % 2 ? 302 : 307, "").with_header("Location", fmt::format("/hop/{}", i + 1))});
    }
    f.server.script("GET", "/hop/9",
                    {Reply::json(308, "").with_header("Location", moved_to.base_url() + "/v2/app-version")});

    auto followed = f.check(Force::Yes);

    EXPECT_EQ(followed.failure, std::nullopt);
    EXPECT_EQ(followed.newer, (ServerVersion{"0.4.0", "https://get/0.4.0"}));
    EXPECT_EQ(moved_to.count("GET", "/v2/app-version"), 1u);

    f.server.script("GET", "/hop/9", {Reply::json(302, "").with_header("Location", "/hop/10")});
    f.server.script("GET", "/hop/10", {Reply::json(302, "").with_header("Location", "/hop/11")});
    f.server.script("GET", "/hop/11", {Reply::json(200, R"({"version":"9.9.9"})")});
    auto looped = f.check(Force::Yes);

    EXPECT_EQ(looped.failure, "error following redirect for url (" + f.server.base_url() + "/api/app-version)");
    EXPECT_EQ(f.server.count("GET", "/hop/11"), 0u);
    EXPECT_EQ(f.setting("latest_version"), "0.4.0");
}

TEST(VersionCompare, PartsAndOrder) {
    using Parts = std::vector<std::uint64_t>;
    EXPECT_EQ(parse_version_parts(" vv1.2.3 "), (Parts{1, 2, 3}));
    EXPECT_EQ(parse_version_parts("0.1.5-rc1"), (Parts{0, 1, 5}));
    EXPECT_EQ(parse_version_parts("12rc..x"), (Parts{12, 0, 0}));
    EXPECT_EQ(parse_version_parts("V1"), (Parts{0}));
    EXPECT_EQ(parse_version_parts("99999999999999999999999.1"), (Parts{0, 1}));
    EXPECT_EQ(parse_version_parts(""), (Parts{0}));

    EXPECT_TRUE(is_newer("v0.2.0", "0.1.5"));
    EXPECT_TRUE(is_newer("0.1.5.1", "0.1.5"));
    EXPECT_TRUE(is_newer("0.1.10", "0.1.5"));
    EXPECT_FALSE(is_newer("0.1.5-rc1", "0.1.5"));
    EXPECT_FALSE(is_newer("0.1.5.0", "0.1.5"));
    EXPECT_FALSE(is_newer("0.1.4", "0.1.5"));
    EXPECT_FALSE(is_newer("0.1.5", "0.1.5"));
}

}  // namespace
