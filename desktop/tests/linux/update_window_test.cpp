// The settings page's update card in the real window: a release found, a forged package refused, the signed
// one installed with its progress shown, and the program restarted into the new version.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "program_user.hpp"
#include "release_offer.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/minisign_key.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/queue_seed.hpp"
#include "webdriver_client.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;
using testsupport::Reply;

namespace {

using webdriver::kShown;
using webdriver::kTextIs;
// Notes every text the download's progress line shows.
constexpr const char* kWatchProgress = R"JS(
  window.__progress = [];
  const line = document.getElementById('update-progress-text');
  new MutationObserver(function () { window.__progress.push(line.textContent); })
    .observe(line, { childList: true, characterData: true, subtree: true });
)JS";

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names in `folder`.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class UpdateWindowTest : public testing::Test {
protected:
    void SetUp() override {
#ifndef NORVEXIA_UPDATE_TESTING
        GTEST_SKIP() << "the program is not a test build of the updater (NORVEXIA_UPDATE_TESTING)";
#endif
        // The restarted program outlives the one the driver started: it becomes this test's child, so the
        // test can see it and end it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::filesystem::create_directories(program.parent_path());
        // The program as installed, without its debug information (a smaller package to move around).
        const std::string strip = "objcopy --strip-debug '" + std::string(NORVEXIA_PROGRAM) + "' '" + program.string() + "'";
        ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        auto db = user.queue();
        ASSERT_TRUE(db->set_setting("server_url", server.base_url()));
        ASSERT_TRUE(db->set_setting("onboarding_done", "1"));
    }

    void TearDown() override {
        for (pid_t pid : user.running(program)) ps::terminate(pid, 30s);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::map<std::string, std::string> environment() const {
        auto env = user.environment();
        env["NORVEXIA_AUTOMATION"] = "1";
        env["NORVEXIA_TEST_UPDATE_ENDPOINT"] = releases.base_url() + "/latest.json";
        return env;
    }

    // The new version: this same program with its version texts saying 0.1.6.
    std::string next_version() const {
        std::string bytes = read_bytes(program);
        const std::string from("0.1.5\0", 6), to("0.1.6\0", 6);
        std::size_t replaced = 0;
        for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
            bytes.replace(at, from.size(), to);
            ++replaced;
        }
        EXPECT_GT(replaced, 0u);
        return bytes;
    }

    // The manifest offers `version`, signed over `signed_bytes`, and the package address serves `served`.
    void offer(const std::string& version, const std::string& signed_bytes, Reply served) {
        release_offer::offer(releases, version, signed_bytes, std::move(served));
    }
    static Reply body(std::string bytes) { return release_offer::package(std::move(bytes)); }

    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
    std::filesystem::path program = user.root() / "opt" / "norvexia-recorder";
    testsupport::HttpServer releases;
    testsupport::HttpServer server;
};

}  // namespace

TEST_F(UpdateWindowTest, TheUpdateCardInstallsTheSignedReleaseAndTheProgramRestartsIntoIt) {
    const std::string installed = read_bytes(program);
    const std::string release = next_version();
    // At start the manifest offers only the running version (its package is never fetched).
    offer("0.1.5", "0.1.5", body("0.1.5"));

    webdriver::Driver driver(environment(), user.root());
    ASSERT_TRUE(driver.start_session(program.string(), {"--minimized"}, 90s)) << user.log();
    const pid_t first = driver.program_pid();
    driver.click("#nav-settings");
    ASSERT_TRUE(driver.wait_until(kShown, 30s, {"view-settings"}));
    EXPECT_TRUE(driver.wait_until(kTextIs, 30s, {"app-version", "0.1.5"}));
    // The program's check at start and the page's own have both read that manifest before the button asks,
    // so neither answers after it.
    ASSERT_TRUE(releases.wait_for_requests(2, 60s)) << user.log();
    driver.click("#btn-check-update");
    ASSERT_TRUE(driver.wait_until(kTextIs, 60s, {"update-note", "Máš nejnovější verzi (0.1.5)."})) << user.log();
    EXPECT_FALSE(driver.execute(kShown, {"btn-install-update"}).get<bool>());

    // Release 0.1.6 is published, but its package address serves something else than what was signed.
    std::string forged = release;
    forged[forged.size() / 2] ^= 0x01;
    offer("0.1.6", release, body(std::move(forged)));
    driver.click("#btn-check-update");
    ASSERT_TRUE(driver.wait_until(kTextIs, 60s, {"update-badge", "nová verze 0.1.6"})) << user.log();
    EXPECT_TRUE(driver.wait_until(kShown, 5s, {"btn-install-update"}));

    // A package that is not the signed one is refused and nothing changes.
    driver.click("#btn-install-update");
    ASSERT_TRUE(driver.wait_until(kTextIs, 60s,
                                  {"settings-error",
                                   "Podpis stažené aktualizace neplatí — nic jsem neinstaloval. Zkus to později; pokud "
                                   "to bude znovu, ozvi se, může jít o podvržený soubor."}))
        << user.log();
    EXPECT_TRUE(driver.wait_until(kShown, 5s, {"btn-install-update"})) << "the buttons come back";
    EXPECT_EQ(read_bytes(program), installed);

    // The signed package, with a pause half way so that the progress can be seen.
    Reply slow = body(release);
    slow.fault = Reply::Fault::StallMidBody;
    slow.stall = 3s;
    releases.script("GET", "/norvexia-recorder", {slow});
    driver.execute(kWatchProgress);
    driver.click("#btn-install-update");
    // A download part way through: "Stahuji novou verzi… 18,2 MB / 36,4 MB (50 %)".
    ASSERT_TRUE(driver.wait_until(R"JS(return window.__progress.some(function (t) {
                                    const m = /^Stahuji novou verzi… .* MB \/ .* MB \((\d+) %\)$/.exec(t);
                                    return m !== null && +m[1] > 0 && +m[1] < 100;
                                  });)JS",
                                  60s))
        << driver.execute("return window.__progress;") << user.log();
    const auto seen = driver.execute("return window.__progress;");
    EXPECT_EQ(seen.front(), "Připravuji aktualizaci…") << seen;

    // The program ends and the new version runs in its place, alone. (Generous: the rest of a package of some
    // hundred MB is still to come, to be verified and written to disk, under a sanitizer build.)
    ASSERT_TRUE(ps::wait_until([&] { return ps::gone(first); }, 120s)) << user.log();
    ASSERT_TRUE(user.wait_for_log("Norvexia Recorder 0.1.6 startuje", 60s)) << user.log();
    EXPECT_TRUE(user.logged("aktualizace 0.1.6 nainstalována — restartuji do nové verze"));
    EXPECT_EQ(read_bytes(program), release);
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(entries_of(program.parent_path()), std::vector<std::string>{"norvexia-recorder"})
        << "the previous program is not kept once the new one runs";
    ASSERT_TRUE(ps::wait_until([&] { return user.running(program).size() == 1; }, 30s));
    const pid_t restarted = user.running(program).front();
    EXPECT_NE(restarted, first);
    // It starts with the environment the user gave the first one, not with the web engine settings that one
    // made for itself (the test's environment sets neither).
    const std::string given = read_bytes("/proc/" + std::to_string(restarted) + "/environ");
    EXPECT_NE(given.find("HOME="), std::string::npos);
    EXPECT_EQ(given.find("Malloc="), std::string::npos);
    EXPECT_EQ(given.find("JSC_useJIT="), std::string::npos);
    // Another launch goes to the restarted program: it holds the single instance.
    auto launch = user.start_program(program.string(), "second-launch", {});
    EXPECT_EQ(launch->wait(30s), 0);
    EXPECT_TRUE(user.wait_for_log("druhé spuštění — fokusuji existující okno", 30s));
    EXPECT_EQ(user.running(program), std::vector<pid_t>{restarted});

    ASSERT_TRUE(ps::terminate(restarted, 30s));

    // The installed program's state and its update card say so too; the release is no longer newer.
    const auto checks = releases.count("GET", "/latest.json");
    webdriver::Driver again(environment(), user.root());
    ASSERT_TRUE(again.start_session(program.string(), {"--minimized"}, 90s)) << user.log();
    again.click("#nav-settings");
    ASSERT_TRUE(again.wait_until(kTextIs, 30s, {"app-version", "0.1.6"}));
    ASSERT_TRUE(ps::wait_until([&] { return releases.count("GET", "/latest.json") >= checks + 2; }, 60s));
    again.click("#btn-check-update");
    EXPECT_TRUE(again.wait_until(kTextIs, 60s, {"update-note", "Máš nejnovější verzi (0.1.6)."})) << user.log();
    EXPECT_EQ(again.execute("return window.__NORVEXIA__.invoke('get_state').then(function (s) { return s.app_version; });"),
              "0.1.6");
}

// A package that this computer cannot execute: it is installed, the restart cannot start it, the previous
// program is put back in its place and the running program goes on as the one instance. Its window shows
// why, the program at its path starts again (a launch of it is handed to the running one), and it records
// and uploads again.
TEST_F(UpdateWindowTest, ARestartThatCannotStartTheNewVersionPutsThePreviousOneBackAndGoesOn) {
    const std::string installed = read_bytes(program);
    testsupport::script_publishing_server(server);
    {
        auto db = user.queue();
        const auto paired = user.pair(*db, server.base_url());
        ASSERT_TRUE(paired.has_value()) << paired.error();
    }
    const std::string release = "not a program for this computer\n";
    offer("0.1.6", release, body(release));
    // A sound server for the recording at the end (what it records is silence).
    testsupport::PulseDaemon sound;
    user.set("PULSE_SERVER", sound.server());

    webdriver::Driver driver(environment(), user.root());
    ASSERT_TRUE(driver.start_session(program.string(), {"--minimized"}, 90s)) << user.log();
    const pid_t first = driver.program_pid();
    driver.click("#nav-settings");
    ASSERT_TRUE(driver.wait_until(kTextIs, 60s, {"update-badge", "nová verze 0.1.6"})) << user.log();
    ASSERT_TRUE(driver.wait_until(kShown, 5s, {"btn-install-update"}));
    driver.click("#btn-install-update");

    ASSERT_TRUE(driver.wait_until(kTextIs, 120s,
                                  {"settings-error", "Novou verzi se nepodařilo spustit — zůstává tahle verze a běží "
                                                     "dál. Zkus aktualizaci později, nebo stáhni novou verzi ručně."}))
        << user.log();
    EXPECT_TRUE(user.logged("restart po aktualizaci selhal: " + program.string() + ": Exec format error")) << user.log();
    EXPECT_FALSE(ps::gone(first));
    const auto window = ps::find_window(user.display(), ps::kTitle);
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(window->viewable) << "the window hidden for the restart is shown again";
    EXPECT_TRUE(driver.wait_until(kShown, 5s, {"btn-install-update"})) << "the buttons come back";
    EXPECT_EQ(read_bytes(program), installed) << "the previous program is back";
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(entries_of(program.parent_path()), std::vector<std::string>{"norvexia-recorder"});

    // The program at its path starts, and it finds this one holding the single instance: the launch is handed
    // to it instead of running beside it.
    auto launch = user.start_program(program.string(), "second-launch", {});
    EXPECT_EQ(launch->wait(30s), 0) << launch->err();
    EXPECT_TRUE(user.wait_for_log("druhé spuštění — fokusuji existující okno", 30s)) << user.log();
    // (The running program now counts as running a replaced file, not the one at this path.)
    EXPECT_TRUE(user.running(program).empty()) << "the launch did not stay beside it";

    // Its uploader runs again: a recording made now reaches the server.
    driver.click("#nav-main");
    const auto recorded = webdriver::record_in_main_view(driver, "00:02", 30s, [] {});
    ASSERT_TRUE(recorded.has_value()) << recorded.error() << user.log();
    EXPECT_TRUE(ps::wait_until([&] { return server.count("POST", "/api/recordings") == 1; }, 60s)) << user.log();

    EXPECT_TRUE(ps::terminate(first, 30s));
}
