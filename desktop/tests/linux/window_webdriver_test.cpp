#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "program_user.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "webdriver_client.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

// The real program under its own X server, started by WebKitGTK's WebDriver, which drives its window.
class WindowDriverTest : public testing::Test {
protected:
    std::map<std::string, std::string> environment(bool automation) const {
        auto env = user.environment();
        if (automation) env["NORVEXIA_AUTOMATION"] = "1";
        return env;
    }

    // Links go to a stand-in browser that notes them instead of showing them.
    void SetUp() override { user.dirs().record_opened_links(opened_file()); }

    std::filesystem::path opened_file() const { return user.root() / "opened.txt"; }
    bool opened(const std::string& address) const {
        return ps::read_file(opened_file()).find(address + "\n") != std::string::npos;
    }

    // Keeps a picture of the program's window as the X server shows it, for a person to look at. (WebKit's
    // own WebDriver screenshot answers only once when the view draws without GPU compositing.)
    void save_window(const std::string& name) const {
        auto window = ps::find_window(xvfb.display(), "Norvexia Recorder");
        ASSERT_TRUE(window && window->viewable);
        auto path = std::filesystem::current_path() / name;
        auto command = "DISPLAY=" + xvfb.display() + " import -window " + std::to_string(window->id) + " " +
                       path.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::printf("screenshot: %s\n", path.c_str());
    }

    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
};

}  // namespace

TEST_F(WindowDriverTest, TheVariableMakesTheWindowDrivable) {
    webdriver::Driver driver(environment(true), user.root());
    // Generous: under a loaded sanitizer build the program and its web processes take seconds to start.
    ASSERT_TRUE(driver.start_session(NORVEXIA_PROGRAM, {"--minimized"}, 90s)) << user.log();
    EXPECT_TRUE(user.logged("okno řídí WebDriver (NORVEXIA_AUTOMATION)"));
    EXPECT_EQ(driver.title(), "Norvexia Recorder");
    EXPECT_EQ(driver.execute("return [document.documentElement.lang, typeof window.__NORVEXIA__.invoke];"),
              nlohmann::json::array({"cs", "function"}));
    // Even started minimized, the driven window is shown: a hidden view takes no clicks.
    EXPECT_TRUE(ps::wait_until([&] {
        auto w = ps::find_window(xvfb.display(), "Norvexia Recorder");
        return w && w->viewable;
    }, 20s));
    save_window("window-driven.png");
    EXPECT_TRUE(ps::terminate(driver.program_pid(), 30s));
}

TEST_F(WindowDriverTest, WithoutTheVariableTheDriverGetsNoSession) {
    webdriver::Driver driver(environment(false), user.root());
    // The program never accepts the driver, so the request stays unanswered until the client gives up.
    EXPECT_FALSE(driver.start_session(NORVEXIA_PROGRAM, {"--minimized"}, 20s));
    EXPECT_TRUE(user.wait_for_log("startuje, data v", 30s));
    EXPECT_FALSE(user.logged("WebDriver"));
    EXPECT_TRUE(ps::terminate(driver.program_pid(), 30s));
}

namespace {

// Pages the test looks at: a view shown, a text read.
using webdriver::kShown;
using webdriver::kTextIs;

// Notes the meta line of the first recording every time the list is rendered, so that no state that was
// on the screen is missed between two looks.
constexpr const char* kWatchList = R"JS(
  window.__seen = [];
  const list = document.getElementById('recordings');
  new MutationObserver(function () {
    const meta = list.querySelector('li .rec-meta');
    if (meta) window.__seen.push(meta.textContent);
  }).observe(list, { childList: true });
)JS";

// A status query that the server answers only when the test lets it, so the page is seen in "uploaded".
struct HeldStatus {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;

    testsupport::Reply answer() {
        std::unique_lock lock(mutex);
        // Under the client's 30 s time-out; the test releases it long before.
        changed.wait_for(lock, 20s, [&] { return released; });
        return testsupport::Reply::json(
            200, R"({"id":"srv-1","status":"done","title":"Porada","web_url":"https://zapisy.example.org/m/srv-1"})");
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

}  // namespace

TEST_F(WindowDriverTest, OnboardingPairsThenARecordingFromThePageIsFollowedUntilItsMinutesArePublished) {
    testsupport::HttpServer server;
    server.script("POST", "/api/pair/start",
                  {testsupport::Reply::json(200, R"({"code":"K7PX-94QD","poll_secret":"tajne","verify_url":")" +
                                                     server.base_url() + R"(/pair","expires_in":600})")});
    server.script("POST", "/api/pair/poll",
                  {testsupport::Reply::json(200, R"({"status":"pending","device_token":null})"),
                   testsupport::Reply::json(200, R"({"status":"approved","device_token":"tok-123","device_id":7,)"
                                                 R"("user":{"email":"jana@example.org","name":"Jana"}})")});
    server.script("GET", "/api/me",
                  {testsupport::Reply::json(200, R"({"email":"jana@example.org","device_name":"pc","name":"Jana"})")});
    // The first upload is turned away for now: the recording waits in the queue, then goes on the retry.
    server.script("POST", "/api/recordings",
                  {testsupport::Reply::json(503, R"({"error":"busy"})"),
                   testsupport::Reply::json(201, R"({"id":"srv-1","status":"queued"})")});
    HeldStatus status;
    server.handle("GET", "/api/recordings/", [&](const testsupport::RecordedRequest&) { return status.answer(); });
    // A sound server to record from (what it records is silence).
    testsupport::PulseDaemon sound;
    user.set("PULSE_SERVER", sound.server());

    webdriver::Driver driver(environment(true), user.root());
    ASSERT_TRUE(driver.start_session(NORVEXIA_PROGRAM, {}, 90s)) << user.log();
    const pid_t program = driver.program_pid();

    // The wizard: the server address, then the pairing code and the pairing page in the browser.
    ASSERT_TRUE(driver.wait_until(kShown, 30s, {"step-server"})) << user.log();
    driver.clear("#onb-server-url");
    driver.type("#onb-server-url", server.base_url());
    driver.click("#onb-server-next");
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"pair-code", "K7PX-94QD"})) << driver.text("#onb-server-error");
    EXPECT_TRUE(driver.wait_until(kShown, 5s, {"step-pair"}));
    EXPECT_EQ(driver.text("#pair-status"), "Zadej kód na párovací stránce a potvrď. Kód platí 10 min.");
    EXPECT_TRUE(ps::wait_until([&] { return opened(server.base_url() + "/pair"); }, 10s));
    save_window("window-pairing.png");

    // The server approves at its second poll; the page says so and moves on to the permissions.
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"pair-status", "Spárováno."})) << user.log();
    EXPECT_TRUE(driver.wait_until(kShown, 5s, {"step-permissions"}));
    EXPECT_EQ(driver.execute("return document.getElementById('wizard-progress').textContent;"), "Krok 3 ze 4");
    save_window("window-paired.png");
    driver.click("#onb-perm-next");
    ASSERT_TRUE(driver.wait_until(kShown, 5s, {"step-test"}));
    driver.click("#onb-finish");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-main"})) << driver.text("#onb-test-error");
    EXPECT_EQ(driver.text("#state-label"), "Připraveno");
    EXPECT_EQ(driver.execute("return document.getElementById('account-line').textContent;"),
              "Jana — jana@example.org");

    // A recording started and stopped from the page; the application's ticks move the elapsed time on
    // without the page asking.
    driver.execute(kWatchList);
    const auto recorded =
        webdriver::record_in_main_view(driver, "00:02", 20s, [&] { save_window("window-recording.png"); });
    ASSERT_TRUE(recorded.has_value()) << recorded.error();

    // The list follows the recording: queued, uploaded, then published with its link.
    auto seen_has = [&](const std::string& text) {
        return "return window.__seen.some(function (m) { return m.indexOf('" + text + "') >= 0; });";
    };
    EXPECT_TRUE(driver.wait_until(seen_has(" · čeká na odeslání"), 30s));
    // The retry comes 30 s after the refused upload; the server holds the status query until the page
    // has shown the recording as uploaded.
    EXPECT_TRUE(driver.wait_until(seen_has(" · nahráno, zpracovává se"), 90s)) << user.log();
    save_window("window-uploaded.png");
    status.release();
    // The status is asked for once a minute.
    ASSERT_TRUE(driver.wait_until(seen_has(" · zpracováno"), 90s)) << user.log();
    ASSERT_TRUE(driver.wait_until("return document.querySelector('#recordings li').classList.contains('clickable');",
                                  10s));
    auto order = driver.execute(R"JS(
      const seen = window.__seen;
      const at = (t) => seen.findIndex((m) => m.indexOf(t) >= 0);
      return [at(' · čeká na odeslání'), at(' · nahráno, zpracovává se'), at(' · zpracováno')];
    )JS");
    EXPECT_LT(order[0].get<int>(), order[1].get<int>()) << order;
    EXPECT_LT(order[1].get<int>(), order[2].get<int>()) << order;
    EXPECT_EQ(server.requests("POST", "/api/recordings").at(1).header("authorization"), "Bearer tok-123");
    driver.click("#recordings li .rec-title");
    EXPECT_TRUE(ps::wait_until([&] { return opened("https://zapisy.example.org/m/srv-1"); }, 10s));
    save_window("window-published.png");

    EXPECT_TRUE(ps::terminate(program, 30s));
}
