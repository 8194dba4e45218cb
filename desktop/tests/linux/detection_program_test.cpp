#include <gtest/gtest.h>

#include <thread>

#include "program_user.hpp"
#include "queue/queue_db.hpp"
#include "support/sound_clients.hpp"
#include "support/x_desktop.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/queue_seed.hpp"
#include "wayland_compositor.hpp"
#include "webdriver_client.hpp"
#include "x_window_manager.hpp"

namespace ps = program_support;
namespace xwm = x_window_manager;
using namespace std::chrono_literals;

namespace {

using program_support::kAskTitle;
const std::string kMeeting = "Meet – abc-defg-hij";
// Generous: detection looks every 2 s and a meeting ends 16 s after its last signal; the sanitizer build, the
// sound server and the web processes are slow on a loaded machine.
constexpr auto kPatience = 90s;

// The real program on its own X server with a window manager and a private sound server, paired with a
// loopback server; a fake browser (an X window and a recording stream under a browser's name) holds a meeting.
class DetectionProgramTest : public testing::Test {
protected:
    void SetUp() override {
        wm = xwm::start_openbox(desktop.display(), user.root() / "wm");
        testsupport::script_publishing_server(server);
        user.set("PULSE_SERVER", daemon.server());
    }

    void prepare(const std::string& auto_mode) {
        auto db = user.queue();
        const auto paired = user.pair(*db, server.base_url());
        ASSERT_TRUE(paired.has_value()) << paired.error();
        ASSERT_TRUE(db->set_setting("auto_mode", auto_mode));
    }

    void meeting_begins() {
        window = desktop.client("chrome", {"(1) " + kMeeting + " - Google Chrome"});
        microphone = sound_clients::recorder(daemon, "chrome");
    }
    void meeting_ends() {
        window.reset();
        microphone.reset();
    }

    void expect_uploaded(const std::string& id) {
        auto db = user.queue();
        EXPECT_TRUE(ps::wait_until([&] { return db->get_recording(id).value()->state == "published"; }, kPatience))
            << user.log();
        const auto row = *db->get_recording(id).value();
        EXPECT_EQ(row.title_hint, kMeeting);
        EXPECT_EQ(server.requests("POST", "/api/recordings").size(), 1u);
    }

    x_desktop::XDesktop desktop;
    ps::ProgramUser user{desktop.display()};
    testsupport::HttpServer server;
    testsupport::PulseDaemon daemon;
    std::unique_ptr<testsupport::ChildProcess> wm;
    std::unique_ptr<testsupport::ChildProcess> window;
    std::unique_ptr<testsupport::ChildProcess> microphone;
};

TEST_F(DetectionProgramTest, AutomaticModeRecordsTheMeetingAndQueuesItWhenItEnds) {
    prepare("auto");
    auto app = user.start("app");
    ASSERT_TRUE(user.wait_for_log("capture vrstva připravena", kPatience)) << user.log();

    meeting_begins();
    ASSERT_TRUE(user.wait_for_log("detekce: schůzka " + kMeeting + " (TitleAndMic)", kPatience)) << user.log();
    const std::string id = user.wait_for_started_recording(kPatience);
    ASSERT_FALSE(id.empty()) << user.log();
    // While it records, the meeting goes on: nothing else is started.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(user.count_in_log("detekce: schůzka " + kMeeting), 1u);

    meeting_ends();
    ASSERT_TRUE(user.wait_for_log("detekce: schůzka skončila", kPatience)) << user.log();
    ASSERT_TRUE(user.wait_for_log("nahrávka " + id + " zařazena do fronty", kPatience)) << user.log();
    expect_uploaded(id);

    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

TEST_F(DetectionProgramTest, AskModeAsksInTheCornerAndRecordsOnlyOnNahrat) {
    prepare("ask");
    user.set("NORVEXIA_AUTOMATION", "1");
    webdriver::Driver driver(user.environment(), user.root());
    ASSERT_TRUE(driver.start_session(NORVEXIA_PROGRAM, {"--minimized"}, kPatience)) << user.log();
    const std::string main_handle = driver.current_window();
    ASSERT_TRUE(user.wait_for_log("capture vrstva připravena", kPatience)) << user.log();

    // The question: 24 px from the right and bottom of the 1280 × 800 screen, above the others, no focus.
    meeting_begins();
    std::optional<xwm::ManagedWindow> ask;
    ASSERT_TRUE(ps::wait_until(
        [&] {
            ask = xwm::managed_window(desktop.display(), kAskTitle);
            return ask && ask->has_state("_NET_WM_STATE_ABOVE") && ask->x == 1280 - 384;
        },
        kPatience))
        << user.log();
    EXPECT_EQ(std::tuple(ask->x, ask->y, ask->width, ask->height), std::tuple(896, 616, 360, 160));
    EXPECT_TRUE(ask->has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(ask->user_time, 0u);
    // The new browser window took the focus; the question does not take it from it.
    EXPECT_NE(xwm::active_window(desktop.display()), ask->id);
    EXPECT_EQ(user.count_in_log(" začalo"), 0u);

    // "Nahrát" in the question starts the recording, with the meeting's title; the question goes.
    auto answer = [&](const std::string& button) {
        std::string handle;
        ASSERT_TRUE(ps::wait_until(
            [&] {
                for (const auto& h : driver.window_handles()) {
                    if (h != main_handle) handle = h;
                }
                return !handle.empty();
            },
            kPatience));
        driver.switch_to_window(handle);
        ASSERT_TRUE(driver.wait_until("return document.getElementById('ask-meeting').textContent === arguments[0] && "
                                      "!document.getElementById('" + button + "').disabled;",
                                      kPatience, nlohmann::json::array({kMeeting})));
        // The answer closes the window under the click: the driver then reports the window as gone, which is
        // what the lines below check.
        try {
            driver.click("#" + button);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("no such window"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ps::wait_until([&] { return !xwm::managed_window(desktop.display(), kAskTitle); }, kPatience));
        driver.switch_to_window(main_handle);
    };
    answer("ask-yes");
    const std::string id = user.wait_for_started_recording(kPatience);
    ASSERT_FALSE(id.empty()) << user.log();

    // The meeting's end stops what its answer started.
    meeting_ends();
    ASSERT_TRUE(user.wait_for_log("nahrávka " + id + " zařazena do fronty", kPatience)) << user.log();
    expect_uploaded(id);

    // The next meeting asks again; "Ignorovat" closes the question and nothing records.
    meeting_begins();
    answer("ask-no");
    meeting_ends();
    ASSERT_TRUE(user.wait_for_log("detekce: schůzka skončila", kPatience, 2)) << user.log();
    EXPECT_EQ(user.count_in_log(" začalo"), 1u);
    EXPECT_EQ(server.requests("POST", "/api/recordings").size(), 1u);

    // The program ends the way the system ends it; the driver goes with the fixture.
    const pid_t pid = driver.program_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ps::terminate(pid, kPatience));
}

// A Wayland session beside an X server (as every common Wayland desktop runs XWayland): the program's windows
// are X11 windows all the same, so the question sits in its corner above the others. Where WAYLAND_DISPLAY
// names no compositor it is the same. Without an X server the program runs on Wayland and says once what that
// leaves out.
TEST_F(DetectionProgramTest, UnderAWaylandSessionTheWindowsAreX11WindowsAndTheQuestionSitsInTheCorner) {
    prepare("ask");
    wayland_compositor::Weston weston(user.root() / "weston");
    const std::string kLimits = "okna běží na Waylandu bez X serveru";
    for (const std::string& wayland : {weston.socket(), (user.root() / "nowhere" / "wayland-0").string()}) {
        auto app = user.start("wayland", {}, {{"WAYLAND_DISPLAY", wayland}});
        std::optional<xwm::ManagedWindow> main;
        ASSERT_TRUE(ps::wait_until([&] { return (main = xwm::managed_window(desktop.display(), ps::kTitle)).has_value(); },
                                   kPatience))
            << wayland << "\n" << user.log() << app->err();
        ASSERT_TRUE(user.wait_for_log("capture vrstva připravena", kPatience)) << user.log();

        meeting_begins();
        std::optional<xwm::ManagedWindow> ask;
        ASSERT_TRUE(ps::wait_until(
            [&] {
                ask = xwm::managed_window(desktop.display(), kAskTitle);
                return ask && ask->has_state("_NET_WM_STATE_ABOVE") && ask->x == 1280 - 384;
            },
            kPatience))
            << wayland << "\n" << user.log();
        EXPECT_EQ(std::tuple(ask->x, ask->y, ask->width, ask->height), std::tuple(896, 616, 360, 160)) << wayland;
        meeting_ends();
        EXPECT_TRUE(ps::wait_until([&] { return !xwm::managed_window(desktop.display(), kAskTitle); }, kPatience));
        EXPECT_EQ(app->terminate(30s), 0) << app->err();
        EXPECT_FALSE(user.logged(kLimits)) << wayland;
    }

    // No X server to reach: Wayland it is, and the log says once what that leaves out.
    auto app = user.start("no-x", {}, {{"WAYLAND_DISPLAY", weston.socket()}, {"DISPLAY", ":" + std::to_string(0x7ffe)}});
    ASSERT_TRUE(user.wait_for_log(kLimits, kPatience)) << user.log() << app->err();
    ASSERT_TRUE(user.wait_for_log("capture vrstva připravena", kPatience, 3)) << user.log();
    EXPECT_EQ(user.count_in_log(kLimits), 1u);
    EXPECT_FALSE(xwm::managed_window(desktop.display(), ps::kTitle).has_value()) << "no window on the X server";
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

}  // namespace
