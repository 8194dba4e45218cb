#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "recorder_rig.hpp"
#include "release_offer.hpp"
#include "support/sound_clients.hpp"
#include "support/x_desktop.hpp"
#include "webdriver_client.hpp"
#include "x_window_manager.hpp"

// A new user's whole road in the real window, driven over WebDriver on the full test desktop with a window
// manager: onboarding and pairing, a recording of real sound, its upload and publication with the
// notification and the link, a meeting in a browser noticed, recorded and published by itself, then a new
// version offered, verified, installed and restarted into. Each step leaves a picture of the screen (tray
// notifications included) in e2e-road/ beside the tests.

namespace {

namespace fs = std::filesystem;
namespace ps = program_support;
using namespace std::chrono_literals;
using testsupport::Reply;

using webdriver::kShown;
using webdriver::kTextIs;
const std::string kMeeting = "Meet – abc-defg-hij";
constexpr const char* kVoices =
    "Dobrý den, vítám vás na dnešní poradě. Nejdřív projdeme úkoly z minulého týdne, potom plán na další "
    "měsíc. Máte někdo dotaz?";

class UserRoad : public testing::Test {
protected:
    void SetUp() override {
#ifndef NORVEXIA_UPDATE_TESTING
        GTEST_SKIP() << "the program is not a test build of the updater (NORVEXIA_UPDATE_TESTING)";
#endif
        fs::create_directories(bin());
        fs::create_directories(shots());
        // The update writes over the program it runs as: a copy of this user's own.
        fs::copy_file(NORVEXIA_PROGRAM, program(), fs::copy_options::overwrite_existing);
        chmod(program().c_str(), 0755);
        // The user's default browser is a stand-in that notes the links it is given.
        user().dirs().record_opened_links(opened_file());
        user().set("NORVEXIA_AUTOMATION", "1");
        user().set("NORVEXIA_TEST_UPDATE_ENDPOINT", releases.base_url() + "/latest.json");
        user().set("NORVEXIA_TEST_UPLOADER_PACE", "fast");
        releases.script("GET", "/latest.json", {Reply::json(404, "")});
        wm = x_window_manager::start_openbox(rig.display(), user().root() / "wm");
    }

    ps::ProgramUser& user() { return rig.user(); }
    const ps::ProgramUser& user() const { return rig.user(); }
    fs::path bin() const { return user().root() / "bin"; }
    fs::path program() const { return bin() / "norvexia-recorder"; }
    fs::path opened_file() const { return user().root() / "opened.txt"; }
    static fs::path shots() { return fs::current_path() / "e2e-road"; }

    // The whole screen as the user sees it, tray notifications included.
    void screenshot(const std::string& name) {
        const auto path = shots() / (name + ".png");
        const std::string command = "DISPLAY=" + rig.display() + " import -window root " + path.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::printf("screenshot: %s\n", path.c_str());
    }

    std::string log() const { return user().log(); }

    // A whole file at once.
    static std::string file_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(fs::file_size(path), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    // Whether a window shows a painted page, not an empty background: text brings many shades of colour.
    bool painted(unsigned long window) const {
        return std::atoi(shell_output("DISPLAY=" + rig.display() + " import -window " + std::to_string(window) +
                                      " png:- | convert - -format %k info:")
                             .c_str()) > 300;
    }

    static int notifications_on_screen() { return std::atoi(shell_output("dunstctl count displayed").c_str()); }

    // What a shell command (with this test's environment) writes to its standard output.
    static std::string shell_output(const std::string& command) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[64];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        return out;
    }

    // A release of version 0.1.6 at the update endpoint, signed with the test build's key: a small launcher
    // of the build's program, so that the installed file is told from the old one and the download is quick.
    std::string publish_release() {
        const std::string package = "#!/bin/sh\n# Norvexia Recorder 0.1.6\nexec '" + std::string(NORVEXIA_PROGRAM) +
                                    "' \"$@\"\n";
        release_offer::offer(releases, "0.1.6", package, release_offer::package(package));
        return package;
    }

    e2e::Rig rig;
    testsupport::HttpServer releases;
    std::unique_ptr<testsupport::ChildProcess> wm;
};

TEST_F(UserRoad, OnboardingPairingRecordingPublicationAndAnUpdateInTheRealWindow) {
    rig.server().enable_pairing("K7PX-94QD", "tok-road");
    webdriver::Driver driver(user().environment(), user().root());
    ASSERT_TRUE(driver.start_session(program().string(), {}, 90s)) << log();
    const pid_t first = driver.program_pid();

    // Onboarding: the server's address, the pairing code, the pairing page opened in the browser.
    ASSERT_TRUE(driver.wait_until(kShown, 30s, {"step-server"})) << log();
    driver.clear("#onb-server-url");
    driver.type("#onb-server-url", rig.http().base_url());
    screenshot("01-onboarding-server");
    driver.click("#onb-server-next");
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"pair-code", "K7PX-94QD"})) << driver.text("#onb-server-error");
    screenshot("02-pairing-code");
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return ps::read_file(opened_file()).find(rig.http().base_url() + "/pair\n") !=
                     std::string::npos; },
        10s));
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"pair-status", "Spárováno."})) << log();
    screenshot("03-paired");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"step-permissions"}));
    driver.click("#onb-perm-next");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"step-test"}));
    driver.click("#onb-finish");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-main"})) << driver.text("#onb-test-error");
    EXPECT_EQ(driver.execute("return document.getElementById('account-line').textContent;"),
              "Eva — eva@example.test");
    screenshot("04-main-view");

    // A recording of the meeting's sound, started and stopped in the window.
    const auto recorded = webdriver::record_in_main_view(driver, "00:04", 30s, [&] { screenshot("05-recording"); });
    ASSERT_TRUE(recorded.has_value()) << recorded.error();

    // Uploaded with the paired device's token, followed to its published minutes.
    ASSERT_TRUE(testsupport::wait_until([&] { return rig.server().meetings().size() == 1; }, 60s)) << log();
    const auto meeting = rig.server().meetings().front();
    const auto uploads = rig.http().requests("POST", "/api/recordings");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().header("authorization"), "Bearer tok-road");
    const std::string url = rig.server().web_url(meeting.server_id);
    ASSERT_TRUE(driver.wait_until(
        "return [...document.querySelectorAll('#recordings li .rec-meta')].some(m => m.textContent.indexOf(' · "
        "zpracováno') >= 0);",
        60s))
        << log();
    // The notification is pictured while it is on the screen, then closed into the daemon's history.
    ASSERT_TRUE(testsupport::wait_until([] { return notifications_on_screen() > 0; }, 30s));
    screenshot("06-published-with-notification");
    bool published_notice = false;
    for (const auto& n : tray_test::close_and_list_notifications()) {
        published_notice |= n.summary == "Zápis ze schůzky je hotový" && n.body == "Porada\n" + url;
    }
    EXPECT_TRUE(published_notice);
    driver.click("#recordings li .rec-title");
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return ps::read_file(opened_file()).find(url + "\n") != std::string::npos; }, 10s));
    const auto row = rig.row(meeting.client_id);
    ASSERT_TRUE(row && row->file_path);
    const auto audio = e2e::check_audio(*row->file_path);
    EXPECT_GE(audio.seconds, 4.0);
    EXPECT_GT(audio.microphone_level, 0.25);
    EXPECT_GT(audio.system_level, 0.25);
    EXPECT_EQ(meeting.audio_fnv1a, e2e::file_fnv1a(*row->file_path));

    // A meeting in the browser, noticed by the program, which records meetings by itself unless the user
    // says otherwise: the browser shows a meeting and takes the microphone while the meeting's voices play on
    // the system sound. The recording starts by itself, stops when the meeting ends, and is published like
    // the first one.
    driver.click("#nav-settings");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-settings"}));
    EXPECT_EQ(driver.execute("return document.querySelector(\"input[name='auto-mode']:checked\").value;"), "auto");
    driver.click("#nav-main");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-main"}));
    rig.speak_on_system(kVoices, 180.0);
    auto browser = x_desktop::start_client(rig.display(), user().root() / "browser", "chrome",
                                           {"(1) " + kMeeting + " - Google Chrome"});
    auto browser_microphone = sound_clients::recorder(rig.sound(), "chrome");
    ASSERT_TRUE(testsupport::wait_until([&] { return ps::started_recordings(log()).size() == 2; }, 90s)) << log();
    const std::string detected = ps::started_recordings(log())[1];
    EXPECT_EQ(user().count_in_log("detekce: schůzka " + kMeeting + " (TitleAndMic)"), 1u) << log();
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"state-label", "Nahrávám"})) << driver.text("#main-error");
    ASSERT_TRUE(driver.wait_until("return document.getElementById('state-elapsed').textContent >= '00:08';", 60s));
    screenshot("07-meeting-detected-and-recording");
    browser.reset();
    browser_microphone.reset();
    ASSERT_TRUE(testsupport::wait_until([&] { return user().count_in_log("detekce: schůzka skončila") == 1; }, 90s))
        << log();
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"state-label", "Připraveno"})) << driver.text("#main-error");
    ASSERT_TRUE(testsupport::wait_until([&] { return rig.server().meetings().size() == 2; }, 60s)) << log();
    const auto detected_meeting = rig.server().meetings().back();
    EXPECT_EQ(detected_meeting.client_id, detected);
    EXPECT_NE(detected_meeting.meta.find(kMeeting), std::string::npos) << detected_meeting.meta;
    ASSERT_TRUE(driver.wait_until(
        "return [...document.querySelectorAll('#recordings li')].some(li => "
        "li.querySelector('.rec-title').textContent === arguments[0] && "
        "li.querySelector('.rec-meta').textContent.indexOf(' · zpracováno') >= 0);",
        60s, {kMeeting}))
        << log();
    screenshot("08-meeting-published");
    const auto detected_row = rig.row(detected);
    ASSERT_TRUE(detected_row && detected_row->file_path);
    EXPECT_EQ(detected_row->title_hint, kMeeting);
    EXPECT_EQ(detected_meeting.audio_fnv1a, e2e::file_fnv1a(*detected_row->file_path));
    // The microphone's tone on the left; on the right the voices, not the tone they replaced: loud, with the
    // pauses of speech.
    const auto meeting_audio = e2e::check_audio(*detected_row->file_path);
    std::printf("detected meeting: %.1f s, microphone %.2f, system rms %.3f, 440 Hz %.3f, pauses %.2f\n",
                meeting_audio.seconds, meeting_audio.microphone_level, meeting_audio.system_rms,
                meeting_audio.system_level, meeting_audio.system_pause_share);
    EXPECT_GE(meeting_audio.seconds, 8.0);
    EXPECT_GT(meeting_audio.microphone_level, 0.25);
    EXPECT_GT(meeting_audio.system_rms, 0.02);
    EXPECT_LT(meeting_audio.system_level, 0.05);
    EXPECT_GT(meeting_audio.system_pause_share, 0.05);
    EXPECT_EQ(rig.server().meetings().size(), 2u);

    // A new version: offered, downloaded, its signature checked, installed over the program, restarted.
    const std::string package = publish_release();
    driver.click("#nav-settings");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-settings"}));
    driver.click("#btn-check-update");
    ASSERT_TRUE(driver.wait_until(kShown, 30s, {"btn-install-update"})) << log();
    driver.execute("document.getElementById('btn-install-update').scrollIntoView();");
    screenshot("09-update-offered");
    const std::size_t accounts_checked = user().count_in_log("token je platný");
    driver.click("#btn-install-update");
    ASSERT_TRUE(testsupport::wait_until([&] { return user().count_in_log("startuje, data v") == 2; }, 120s)) << log();
    // Gone, or left a zombie of the driver that started it: either way it runs no more.
    EXPECT_TRUE(testsupport::wait_until([&] { return ps::gone(first); }, 30s));
    EXPECT_EQ(file_bytes(program()), package);
    EXPECT_TRUE(fs::status(program()).permissions() == fs::status(NORVEXIA_PROGRAM).permissions());
    std::vector<pid_t> restarted;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            restarted = user().running(NORVEXIA_PROGRAM);
            return restarted.size() == 1 && restarted[0] != first;
        },
        30s));
    // Its window is back on the screen, managed by the window manager, with its page painted in it.
    std::optional<x_window_manager::ManagedWindow> window;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            window = x_window_manager::managed_window(rig.display(), "Norvexia Recorder");
            return window.has_value();
        },
        60s));
    if (window) {
        EXPECT_TRUE(testsupport::wait_until([&] { return painted(window->id); }, 60s));
    }
    // The restarted program is paired with the account the user paired in the old one.
    EXPECT_TRUE(testsupport::wait_until([&] { return user().count_in_log("token je platný") > accounts_checked; }, 60s))
        << log();
    screenshot("10-restarted-into-the-update");

    EXPECT_TRUE(ps::terminate(restarted[0], 60s));
}

}  // namespace
