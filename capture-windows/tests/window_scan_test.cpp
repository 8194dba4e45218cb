#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/signal_fakes.hpp"
#include "testsupport/log_capture.hpp"
#include "winwindows/window_lister.hpp"

namespace {

using namespace recorder_capture_windows;
using winwindows::MeetWindow;
using winwindows::TopLevelWindow;

constexpr std::uint32_t OWN = 4242;

const std::map<std::uint32_t, std::string> WINDOW_OWNER_IMAGES = {
    {10, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
    {20, "/usr/lib/firefox-esr/firefox-esr"},
    {30, "/usr/bin/gedit"},
    {OWN, "/usr/lib/chromium/chromium"},
};

struct Scanned {
    std::vector<MeetWindow> windows;
    std::shared_ptr<signal_fakes::FakeProcesses> processes;
};

Scanned scan(winwindows::WindowEnumeration listed) {
    auto processes = std::make_shared<signal_fakes::FakeProcesses>(WINDOW_OWNER_IMAGES);
    winwindows::WindowLister lister(OWN, std::make_shared<signal_fakes::FakeWindows>(std::move(listed)), processes);
    return {lister.scan().windows, processes};
}

TEST(WindowScan, RecordsTheMeetWindowsOfBrowsersInOrder) {
    const auto scanned = scan({{
        {"Meet \u2013 abc-defg-hij - Google Chrome", 10, true},
        {"Inbox - Google Chrome", 10, true},
        {"(2) Meet: Weekly sync \u2014 Mozilla Firefox", 20, false},
        {"Meet \u2013 abc-defg-hij", 30, true},
        {"Meet \u2013 own-test-win - Chromium", OWN, true},
        {"Meet \u2013 nobody-knows", 0, true},
        {"Meet \u2013 gone-away", 99, true},
        {"", 10, true},
    }, std::nullopt});
    EXPECT_EQ(scanned.windows,
              (std::vector<MeetWindow>{{"Meet \u2013 abc-defg-hij", "abc-defg-hij", "chrome.exe", true},
                                       {"Meet \u2013 Weekly sync", std::nullopt, "firefox-esr", false}}));
}

TEST(WindowScan, EachProcessIsLookedAtOncePerScan) {
    const auto scanned = scan({{
        {"Meet \u2013 one", 30, true},
        {"Meet \u2013 two", 30, true},
        {"Meet \u2013 three", 99, true},
        {"Meet \u2013 four", 99, true},
        {"Docs - Google Chrome", 10, true},
        {"Meet \u2013 five - Google Chrome", 10, true},
        {"Meet \u2013 mine", OWN, true},
        {"", 20, true},
    }, std::nullopt});
    EXPECT_EQ(scanned.windows.size(), 1u);
    EXPECT_EQ(scanned.processes->lookups(30), 1);
    EXPECT_EQ(scanned.processes->lookups(99), 1);
    EXPECT_EQ(scanned.processes->lookups(10), 1);
    // Neither the program itself nor a window without a title costs a look-up.
    EXPECT_EQ(scanned.processes->lookups(OWN), 0);
    EXPECT_EQ(scanned.processes->lookups(20), 0);
}

TEST(WindowScan, TitlesWithMarkupControlsAndReplacedBytesStayText) {
    const auto scanned = scan({{
        {"Meet \u2013 <script>alert(1)</script> & co - Google Chrome", 10, true},
        {"Meet \u2013 line\nbreak\x1b[31m\uFFFD - Google Chrome", 10, true},
    }, std::nullopt});
    ASSERT_EQ(scanned.windows.size(), 2u);
    EXPECT_EQ(scanned.windows[0].title, "Meet \u2013 <script>alert(1)</script> & co");
    EXPECT_EQ(scanned.windows[1].title, "Meet \u2013 line\nbreak\x1b[31m\uFFFD");
}

TEST(WindowScan, AFailedEnumerationKeepsWhatWasListedAndWarnsOnce) {
    testsupport::LogCapture logs;
    const auto scanned = scan({{{"Meet \u2013 abc-defg-hij - Google Chrome", 10, true}}, "Access is denied. (0x00000005)"});
    EXPECT_EQ(scanned.windows.size(), 1u);
    EXPECT_EQ(logs.messages("recorder_capture_windows::winwindows", spdlog::level::warn),
              std::vector<std::string>{"okna nelze projít: Access is denied. (0x00000005)"});
}

TEST(WindowScan, NoWindowsIsAnEmptyScanWithoutWarning) {
    testsupport::LogCapture logs;
    EXPECT_TRUE(scan({}).windows.empty());
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
