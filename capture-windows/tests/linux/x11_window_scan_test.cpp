#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/proc_process_images.hpp"
#include "linux/x11_window_enumerator.hpp"
#include "support/x_desktop.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/wait.hpp"
#include "winwindows/window_lister.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using winwindows::MeetWindow;
using winwindows::TopLevelWindow;

// Generous: windows appear and vanish as fast as the X server on a loaded machine handles their clients.
constexpr auto SCAN_PATIENCE = 30s;

std::optional<TopLevelWindow> find_titled(const winwindows::WindowEnumeration& listed, const std::string& title) {
    const auto it = std::find_if(listed.windows.begin(), listed.windows.end(),
                                 [&](const TopLevelWindow& w) { return w.title == title; });
    if (it == listed.windows.end()) return std::nullopt;
    return *it;
}

class X11Windows : public ::testing::Test {
protected:
    x_desktop::XDesktop desktop;
    std::shared_ptr<linux::X11WindowEnumerator> enumerator =
        std::make_shared<linux::X11WindowEnumerator>(desktop.display());
    std::shared_ptr<linux::ProcProcessImages> processes = std::make_shared<linux::ProcProcessImages>();
    winwindows::WindowLister lister{processes->own_pid(), enumerator, processes};
};

TEST_F(X11Windows, ListsEachWindowWithItsTitleProcessAndVisibility) {
    const auto shown = desktop.client("editor", {"Zpráva – koncept", "Druhé okno"});
    const auto hidden = desktop.client("editor", {"--unmapped", "Skryté"});
    const auto minimised = desktop.client("editor", {"--iconic", "Minimalizované"});
    const auto latin1 = desktop.client("editor", {"--wm-name", "Caf\xe9 cr\xe8me"});
    const auto anonymous = desktop.client("editor", {"--no-pid", "Bez PID"});

    const auto listed = enumerator->enumerate();
    EXPECT_EQ(listed.failure, std::nullopt);
    const auto expect = [&](const std::string& title, pid_t pid, bool visible) {
        const auto window = find_titled(listed, title);
        ASSERT_TRUE(window) << title;
        EXPECT_EQ(window->process_id, static_cast<std::uint32_t>(pid)) << title;
        EXPECT_EQ(window->visible, visible) << title;
    };
    expect("Zpráva – koncept", shown->pid(), true);
    expect("Druhé okno", shown->pid(), true);
    expect("Skryté", hidden->pid(), false);
    expect("Minimalizované", minimised->pid(), true);
    expect("Café crème", latin1->pid(), true);
    // The server knows the client's process without the window's own claim.
    expect("Bez PID", anonymous->pid(), true);
}

TEST_F(X11Windows, TheWindowManagersClientListIsUsed) {
    const auto wm = desktop.window_manager();
    const auto browser = desktop.client("chrome.exe", {"Meet \u2013 abc-defg-hij - Google Chrome"});
    ASSERT_TRUE(testsupport::wait_until([&] { return !lister.scan().windows.empty(); }, SCAN_PATIENCE));
    EXPECT_EQ(lister.scan().windows, (std::vector<MeetWindow>{{"Meet \u2013 abc-defg-hij", "abc-defg-hij", "chrome.exe", true}}));
}

TEST_F(X11Windows, ABrowsersMeetWindowIsFoundUntilItCloses) {
    const auto other = desktop.client("gedit", {"Meet \u2013 not-a-browser"});
    auto browser = desktop.client("firefox-esr", {"(2) Meet: Weekly sync \u2014 Mozilla Firefox", "Inbox \u2014 Mozilla Firefox"});
    EXPECT_EQ(lister.scan().windows, (std::vector<MeetWindow>{{"Meet \u2013 Weekly sync", std::nullopt, "firefox-esr", true}}));

    browser.reset();  // the client is killed, and its windows go with its connection
    EXPECT_TRUE(testsupport::wait_until([&] { return lister.scan().windows.empty(); }, SCAN_PATIENCE));
}

TEST_F(X11Windows, HostileTitlesStayText) {
    const auto browser = desktop.client(
        "chrome", {"Meet \u2013 <img src=x onerror=alert(1)> & \"co\" - Google Chrome",
                   "Meet \u2013 bad \xff\xfe bytes\ttab\x01\x1b[2J - Google Chrome",
                   std::string("Meet \u2013 ") + std::string(70000, 'x') + " - Google Chrome"});
    const auto windows = lister.scan().windows;
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].title, "Meet \u2013 <img src=x onerror=alert(1)> & \"co\"");
    EXPECT_EQ(windows[1].title, "Meet \u2013 bad \uFFFD\uFFFD bytes\ttab\x01\x1b[2J");
    // A title beyond what is read is cut, so its browser ending is no longer seen; it stays a bounded text.
    EXPECT_EQ(windows[2].title.substr(0, 10), "Meet \u2013 x");
    EXPECT_LE(windows[2].title.size(), 65536u);
}

TEST_F(X11Windows, TheProgramsOwnWindowsAreSkipped) {
    const auto browser = desktop.client("chromium", {"Meet \u2013 abc-defg-hij - Chromium"});
    winwindows::WindowLister as_that_program(static_cast<std::uint32_t>(browser->pid()), enumerator, processes);
    EXPECT_TRUE(as_that_program.scan().windows.empty());
    EXPECT_EQ(lister.scan().windows.size(), 1u);
}

TEST(X11WindowsWithoutResourceExtension, TheWindowsOwnClaimNamesItsProcess) {
    x_desktop::XDesktop desktop({"-extension", "X-Resource"});
    linux::X11WindowEnumerator enumerator(desktop.display());
    const auto claimed = desktop.client("editor", {"S PID"});
    const auto silent = desktop.client("editor", {"--no-pid", "Bez PID"});
    const auto listed = enumerator.enumerate();
    ASSERT_TRUE(find_titled(listed, "S PID"));
    EXPECT_EQ(find_titled(listed, "S PID")->process_id, static_cast<std::uint32_t>(claimed->pid()));
    ASSERT_TRUE(find_titled(listed, "Bez PID"));
    EXPECT_EQ(find_titled(listed, "Bez PID")->process_id, 0u);
}

TEST(X11WindowsWithoutServer, NoDisplayMeansNoWindowsAndNoFailure) {
    testsupport::LogCapture logs;
    for (const std::string display : {"", ":65000"}) {
        linux::X11WindowEnumerator enumerator(display);
        const auto listed = enumerator.enumerate();
        EXPECT_TRUE(listed.windows.empty()) << display;
        EXPECT_EQ(listed.failure, std::nullopt) << display;
    }
    EXPECT_TRUE(logs.records().empty());
}

TEST(X11WindowsWithoutServer, AServerThatGoesAwayEndsOnePassWithAFailure) {
    std::optional<x_desktop::XDesktop> desktop(std::in_place);
    linux::X11WindowEnumerator enumerator(desktop->display());
    auto client = desktop->client("editor", {"Okno"});
    ASSERT_TRUE(find_titled(enumerator.enumerate(), "Okno"));
    client.reset();
    desktop.reset();
    const auto broken = enumerator.enumerate();
    EXPECT_TRUE(broken.failure) << "the broken connection is a failure of that pass";
    // The next pass connects afresh: to nothing (no windows), or to whichever server took the number since.
    EXPECT_EQ(enumerator.enumerate().failure, std::nullopt);
}

}  // namespace
