#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "program_user.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

using program_support::kTitle;
using program_support::kIdentifier;
constexpr const char* kSecondLaunchLine = "[norvexia_recorder_lib][INFO] druhé spuštění — fokusuji existující okno";

class ProgramTest : public testing::Test {
protected:
    // How many threads of the process carry each name.
    static std::map<std::string, int> thread_names(pid_t pid) {
        std::map<std::string, int> names;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            auto name = ps::read_file(task.path() / "comm");
            while (!name.empty() && name.back() == '\n') name.pop_back();
            names[name] += 1;
        }
        return names;
    }

    bool window_viewable() const {
        auto w = ps::find_window(xvfb.display(), kTitle);
        return w && w->viewable;
    }

    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
};

}  // namespace

TEST_F(ProgramTest, WindowAppearsCentredAndSigtermEndsWithZero) {
    auto app = user.start("first", {}, {{"NORVEXIA_LOG", "debug"}});
    ASSERT_TRUE(ps::wait_until([&] { return window_viewable(); }, 20s)) << app->err();
    // Mapping and the first configure may reach the server a moment apart.
    ps::wait_until([&] {
        auto w = ps::find_window(xvfb.display(), kTitle);
        return w && w->width == 420 && w->x == (1280 - 420) / 2;
    }, 5s);
    auto w = *ps::find_window(xvfb.display(), kTitle);
    EXPECT_EQ(w.width, 420);
    EXPECT_EQ(w.height, 620);
    EXPECT_EQ(w.x, (1280 - 420) / 2);
    EXPECT_EQ(w.y, (800 - 620) / 2);
    EXPECT_EQ(w.min_width, 380);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_TRUE(
        user.logged("[norvexia_recorder_lib][INFO] Norvexia Recorder 0.1.5 startuje, data v " + user.data().string()));
    EXPECT_TRUE(std::filesystem::exists(user.dirs().log_folder(kIdentifier) / "Norvexia Recorder.log"));

    // Let the page load and render, then keep a picture of the window for a person to look at.
    ASSERT_TRUE(user.wait_for_log("okno main: stránka norvexia://localhost/index.html načtena", 20s));
    auto shot = std::filesystem::current_path() / "norvexia-window.png";
    auto command = "DISPLAY=" + xvfb.display() + " import -window root " + shot.string();
    // An empty window on the black root compresses to about 1 KB; the page's text makes it several times that.
    // The web process paints a moment after the load: take pictures until the text is there.
    EXPECT_TRUE(ps::wait_until([&] {
        return std::system(command.c_str()) == 0 && std::filesystem::file_size(shot) > 5000u;
    }, 20s)) << command;
    std::printf("screenshot: %s\n", shot.c_str());

    EXPECT_EQ(app->terminate(20s), 0) << app->err();
}

TEST_F(ProgramTest, MinimizedStartKeepsTheWindowHiddenWithItsPageLoaded) {
    // " Debug " also shows that the level is trimmed and read regardless of case.
    auto app = user.start("first", {"--minimized"}, {{"NORVEXIA_LOG", " Debug "}});
    ASSERT_TRUE(user.wait_for_log("startuje, data v", 20s)) << app->err();
    EXPECT_TRUE(user.wait_for_log("[DEBUG] okno main: stránka norvexia://localhost/index.html načtena", 20s))
        << user.log();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(window_viewable());
    EXPECT_TRUE(app->alive());
    app->signal(SIGINT);
    EXPECT_EQ(app->wait(20s), 0) << app->err();
    EXPECT_EQ(app->err().find("nerozumím"), std::string::npos);
}

TEST_F(ProgramTest, EveryThreadOfTheProgramHasANameOfItsOwn) {
    // The web engine loads Mesa's software renderer into the program for the window, whose worker threads
    // (as many as cores, some unnamed) are the library's; without them every unnamed thread would be ours.
    auto app = user.start("first", {}, {{"LP_NUM_THREADS", "0"}});
    ASSERT_TRUE(user.wait_for_log("startuje, data v", 20s)) << app->err();
    // The account check and the start-at-login default end by themselves; the long-lived threads stay.
    std::map<std::string, int> names;
    ps::wait_until([&] {
        names = thread_names(app->pid());
        return names.contains("update-notifier") && names.contains("meeting-detect") && names.contains("rec-watchdog");
    }, 20s);
    for (const char* name : {"uploader", "meeting-detect", "rec-watchdog", "update-notifier", "command-task-1",
                             "command-task-2", "command-block-1", "command-block-8"}) {
        EXPECT_EQ(names[name], 1) << name;
    }
    // The main thread carries the program's own name (it is the process's name), and so may the sound
    // server's microphone watcher; every other thread of the program has a name of its own, and the
    // libraries name theirs. ThreadSanitizer runs a thread of its own in the program, which it leaves unnamed.
#if defined(__SANITIZE_THREAD__)
    constexpr int kSanitizerThreads = 1;
#else
    constexpr int kSanitizerThreads = 0;
#endif
    EXPECT_LE(names["norvexia-record"], 2 + kSanitizerThreads);

    EXPECT_EQ(app->terminate(20s), 0) << app->err();
}

TEST_F(ProgramTest, CloseHidesAndASecondLaunchBringsTheWindowBack) {
    auto first = user.start("first", {});
    ASSERT_TRUE(ps::wait_until([&] { return window_viewable(); }, 20s)) << first->err();

    ps::request_close(xvfb.display(), ps::find_window(xvfb.display(), kTitle)->id);
    ASSERT_TRUE(ps::wait_until([&] { return !window_viewable(); }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(first->alive());
    EXPECT_TRUE(ps::find_window(xvfb.display(), kTitle).has_value());

    // A start at login while the program runs: the running one shows its window anyway.
    // It ends with 0 only when the running one took the handover (a launch that is not answered fails).
    auto second = user.start("second");
    EXPECT_EQ(second->wait(20s), 0) << second->err();
    ASSERT_TRUE(user.wait_for_log(kSecondLaunchLine, 10s)) << user.log();
    EXPECT_TRUE(ps::wait_until([&] { return window_viewable(); }, 10s));
    EXPECT_EQ(second->out(), "");  // the second process logs nothing and builds nothing

    EXPECT_EQ(first->terminate(20s), 0);
}

TEST_F(ProgramTest, BadLogLevelIsReportedOnStandardError) {
    auto app = user.start("first", {"--minimized"}, {{"NORVEXIA_LOG", "verbose "}});
    ASSERT_TRUE(user.wait_for_log("startuje, data v", 20s)) << app->err();
    auto err = app->err();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "NORVEXIA_LOG=verbose  nerozumím, používám výchozí úroveň\n") << err;
    EXPECT_EQ(app->terminate(20s), 0);
}

TEST_F(ProgramTest, NoDisplayEndsWithTheBuildFailureMessage) {
    auto app = user.start("first", {}, {{"DISPLAY", ":98765"}});
    EXPECT_EQ(app->wait(20s), 101);
    EXPECT_EQ(app->err(), "GTK aplikaci nelze inicializovat: nelze otevřít displej\n");
}
