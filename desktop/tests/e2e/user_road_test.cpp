#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "recorder_rig.hpp"
#include "release_offer.hpp"
#include "webdriver_client.hpp"

// A new user's whole road in the real window, driven over WebDriver on the full test desktop: onboarding
// and pairing, a recording of real sound, its upload and publication with the notification and the link,
// then a new version offered, verified, installed and restarted into. Each step leaves a picture of the
// screen (tray notifications included) in e2e-road/ beside the tests.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Reply;

constexpr const char* kShown = "return !document.getElementById(arguments[0]).closest('.hidden');";
constexpr const char* kTextIs = "return document.getElementById(arguments[0]).textContent === arguments[1];";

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
        rig.dirs().record_opened_links(opened_file());
        releases.script("GET", "/latest.json", {Reply::json(404, "")});
    }

    fs::path bin() const { return rig.dirs().root() / "bin"; }
    fs::path program() const { return bin() / "norvexia-recorder"; }
    fs::path opened_file() const { return rig.dirs().root() / "opened.txt"; }
    static fs::path shots() { return fs::current_path() / "e2e-road"; }

    std::map<std::string, std::string> environment() const {
        auto env = rig.program_environment();
        env["NORVEXIA_AUTOMATION"] = "1";
        env["NORVEXIA_TEST_UPDATE_ENDPOINT"] = releases.base_url() + "/latest.json";
        env["NORVEXIA_TEST_UPLOADER_PACE"] = "fast";
        return env;
    }

    // The whole screen as the user sees it, tray notifications included.
    void screenshot(const std::string& name) {
        const auto path = shots() / (name + ".png");
        const std::string command = "DISPLAY=" + rig.display() + " import -window root " + path.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::printf("screenshot: %s\n", path.c_str());
    }

    std::string log() const { return program_support::read_file(rig.log_path()); }
    std::size_t count_in_log(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // A whole file at once.
    static std::string file_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(fs::file_size(path), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    static int notifications_on_screen() {
        std::string out;
        if (FILE* pipe = popen("dunstctl count displayed", "r")) {
            char buffer[64];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            pclose(pipe);
        }
        return std::atoi(out.c_str());
    }

    // The programs of this user (by their HOME) running the build's program.
    std::vector<pid_t> running_programs() const {
        const std::string home = "HOME=" + (rig.dirs().root() / "home").string();
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) != fs::path(NORVEXIA_PROGRAM)) continue;
            std::istringstream environ(program_support::read_file(entry.path() / "environ"));
            for (std::string variable; std::getline(environ, variable, '\0');) {
                if (variable == home) pids.push_back(std::stoi(name));
            }
        }
        return pids;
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
};

TEST_F(UserRoad, OnboardingPairingRecordingPublicationAndAnUpdateInTheRealWindow) {
    rig.server().enable_pairing("K7PX-94QD", "tok-road");
    webdriver::Driver driver(environment(), rig.dirs().root());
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
        [&] { return program_support::read_file(opened_file()).find(rig.http().base_url() + "/pair\n") !=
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
    driver.click("#btn-record");
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"state-label", "Nahrávám"})) << driver.text("#main-error");
    ASSERT_TRUE(driver.wait_until("return document.getElementById('state-elapsed').textContent >= '00:04';", 30s));
    screenshot("05-recording");
    driver.click("#btn-stop");
    ASSERT_TRUE(driver.wait_until(kTextIs, 30s, {"state-label", "Připraveno"})) << driver.text("#main-error");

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
        [&] { return program_support::read_file(opened_file()).find(url + "\n") != std::string::npos; }, 10s));
    const auto row = rig.row(meeting.client_id);
    ASSERT_TRUE(row && row->file_path);
    const auto audio = e2e::check_audio(*row->file_path);
    EXPECT_GE(audio.seconds, 4.0);
    EXPECT_GT(audio.microphone_level, 0.25);
    EXPECT_GT(audio.system_level, 0.25);
    EXPECT_EQ(meeting.audio_fnv1a, e2e::file_fnv1a(*row->file_path));

    // A new version: offered, downloaded, its signature checked, installed over the program, restarted.
    const std::string package = publish_release();
    driver.click("#nav-settings");
    ASSERT_TRUE(driver.wait_until(kShown, 10s, {"view-settings"}));
    driver.click("#btn-check-update");
    ASSERT_TRUE(driver.wait_until(kShown, 30s, {"btn-install-update"})) << log();
    driver.execute("document.getElementById('btn-install-update').scrollIntoView();");
    screenshot("07-update-offered");
    const std::size_t accounts_checked = count_in_log("token je platný");
    driver.click("#btn-install-update");
    ASSERT_TRUE(testsupport::wait_until([&] { return count_in_log("startuje, data v") == 2; }, 120s)) << log();
    // Gone, or left a zombie of the driver that started it: either way it runs no more.
    EXPECT_TRUE(testsupport::wait_until([&] { return !fs::exists("/proc/" + std::to_string(first) + "/exe"); }, 30s));
    EXPECT_EQ(file_bytes(program()), package);
    EXPECT_TRUE(fs::status(program()).permissions() == fs::status(NORVEXIA_PROGRAM).permissions());
    std::vector<pid_t> restarted;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            restarted = running_programs();
            return restarted.size() == 1 && restarted[0] != first;
        },
        30s));
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            auto w = program_support::find_window(rig.display(), "Norvexia Recorder");
            return w && w->viewable;
        },
        60s));
    // The restarted program is paired with the account the user paired in the old one.
    EXPECT_TRUE(testsupport::wait_until([&] { return count_in_log("token je platný") > accounts_checked; }, 60s))
        << log();
    screenshot("08-restarted-into-the-update");

    kill(restarted[0], SIGTERM);
    EXPECT_TRUE(
        testsupport::wait_until([&] { return !fs::exists("/proc/" + std::to_string(restarted[0]) + "/exe"); }, 60s));
}

}  // namespace
