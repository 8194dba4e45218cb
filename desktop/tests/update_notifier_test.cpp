// The update notifier: one check per cycle, a notification once per version, every result to the window.
#include <gtest/gtest.h>

#include "testsupport/log_capture.hpp"
#include "update/update_notifier.hpp"
#include "update_fixture.hpp"

namespace {

namespace lib = norvexia_recorder_lib;
using namespace std::chrono_literals;
using testsupport::Reply;
using update_fixture::UpdateFixture;

const std::string kTitle = "Je k dispozici nová verze";

std::string installable_body(const std::string& v) {
    return "Verze " + v + " je připravená. Otevři Norvexia Recorder → Nastavení a klikni na „Nainstalovat a restartovat“.";
}

// Runs the notifier on this thread: before each cycle after the first, the next step of `between` runs;
// when they are used up the program quits while the notifier sleeps.
void run_cycles(UpdateFixture& f, std::vector<std::function<void()>> between) {
    std::size_t next = 0;
    lib::update::NotifierOptions options;
    options.sleep = [&](std::chrono::seconds pause) {
        EXPECT_EQ(pause, 86'400s);
        if (next < between.size()) {
            between[next++]();
        } else {
            f.app.state->quitting.store(true);
        }
    };
    lib::update::run_update_notifier(*f.app.shell, options);
}

std::vector<std::string> available_events(UpdateFixture& f) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : f.app.shell->emitted()) {
        if (event == "update-available") out.push_back(payload.dump());
    }
    return out;
}

TEST(UpdateNotifier, ANewerVersionIsAnnouncedOnceAndReportedEveryCycle) {
    UpdateFixture f;
    f.publish("0.1.6", "new program");
    testsupport::LogCapture logs;

    run_cycles(f, {[] {}});

    EXPECT_EQ(f.app.notifier->shown(), (std::vector<std::pair<std::string, std::string>>{{kTitle, installable_body("0.1.6")}}));
    EXPECT_EQ(f.app.state->db->get_setting("update_notified_version").value(), "0.1.6");
    const std::string info = R"({"version":"0.1.6","notes":null,"url":null,"installable":true})";
    EXPECT_EQ(available_events(f), (std::vector<std::string>{info, info}));
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::info),
              std::vector<std::string>(2, "je dostupná novější verze 0.1.6 (aplikace ji umí nainstalovat sama)"));
    EXPECT_EQ(f.releases.count("GET", "/latest.json"), 2u);
}

TEST(UpdateNotifier, NothingNewerClearsTheWindowsBadgeSilently) {
    UpdateFixture f;
    f.publish("0.1.5", "same program");
    testsupport::LogCapture logs;

    run_cycles(f, {});

    EXPECT_TRUE(f.app.notifier->shown().empty());
    EXPECT_EQ(available_events(f), std::vector<std::string>{"null"});
    EXPECT_TRUE(logs.messages("norvexia_recorder_lib::update", spdlog::level::info).empty());
}

TEST(UpdateNotifier, TheNoticeIsBoundToTheVersionText) {
    UpdateFixture f;
    // First known only from the server, then installable: one notice. Then a newer one: a second notice.
    f.releases.script("GET", "/latest.json", {Reply::json(503, "")});
    f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.1.6","url":"https://get"})")});
    testsupport::LogCapture logs;

    run_cycles(f, {[&] { f.publish("0.1.6", "new program"); }, [&] { f.publish("0.1.7", "newer program"); }});

    EXPECT_EQ(f.app.notifier->shown(),
              (std::vector<std::pair<std::string, std::string>>{
                  {kTitle, "Verze 0.1.6 je ke stažení. Otevři Norvexia Recorder → Nastavení."},
                  {kTitle, installable_body("0.1.7")}}));
    EXPECT_EQ(f.app.state->db->get_setting("update_notified_version").value(), "0.1.7");
    EXPECT_EQ(available_events(f),
              (std::vector<std::string>{R"({"version":"0.1.6","notes":null,"url":"https://get","installable":false})",
                                        R"({"version":"0.1.6","notes":null,"url":null,"installable":true})",
                                        R"({"version":"0.1.7","notes":null,"url":null,"installable":true})"}));
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::info).at(1),
              "je dostupná novější verze 0.1.6 (jen ke stažení)");
}

TEST(UpdateNotifier, AVersionAnnouncedInAnEarlierRunIsNotAnnouncedAgain) {
    UpdateFixture f;
    f.publish("0.1.6", "new program");
    ASSERT_TRUE(f.app.state->db->set_setting("update_notified_version", "0.1.6"));
    run_cycles(f, {});
    EXPECT_TRUE(f.app.notifier->shown().empty());
    EXPECT_EQ(available_events(f).size(), 1u);
}

TEST(UpdateNotifier, EndsBeforeACheckOnceTheProgramQuits) {
    UpdateFixture f;
    f.publish("0.1.6", "new program");
    f.app.state->quitting.store(true);
    run_cycles(f, {});
    EXPECT_EQ(f.releases.count("GET", "/latest.json"), 0u);
    EXPECT_TRUE(available_events(f).empty());
}

}  // namespace
