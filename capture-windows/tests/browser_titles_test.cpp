#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "titles/browser_titles.hpp"

namespace {

using namespace recorder_capture_windows::titles;

struct TitleCase {
    std::string raw;
    std::optional<std::string> name;
};

TEST(CleanBrowserTitle, FindsTheCallsNameInABrowsersTitle) {
    const std::vector<TitleCase> cases = {
        {"Meet \u2013 abc-defg-hij - Google Chrome", "abc-defg-hij"},
        {"(3) Meet - abc-defg-hij - Google Chrome", "abc-defg-hij"},
        {"(12+) Meet: Weekly sync \u2014 Mozilla Firefox", "Weekly sync"},
        {"(beta) Meet \u2013 x - Google Chrome", std::nullopt},
        {"() Meet \u2013 x - Google Chrome", std::nullopt},
        {"(3 Meet \u2013 x", std::nullopt},
        {"Meet - abc-defg-hij and 2 more pages - Profile 1 - Microsoft\u200B Edge", "abc-defg-hij"},
        {"Meet \u2013 Sales and marketing - Google Chrome", "Sales and marketing"},
        {"Meet \u2013 Q3 and 12 more pages are coming - Google Chrome", "Q3"},
        {"Meet \u2013 x and 1 more page", "x"},
        {"Meet \u2013 Sales and and 2 more pages", "Sales and"},
        {"Meet \u2013 Roadmap and 2 more tabs - Google Chrome", "Roadmap and 2 more tabs"},
        {"Meet - abc-defg-hij - Profile 1 - Microsoft Edge", "abc-defg-hij - Profile 1"},
        {"Meet \u2013 abc-defg-hij - Google Chrome - Google Chrome", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Chromium", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij \u2014 Microsoft Edge", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Brave", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Vivaldi", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Opera", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Mozilla Firefox", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Firefox", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij - Arc", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij \u2014 Arc", "abc-defg-hij"},
        {"Meet \u2013 abc-defg-hij \u2014 Google Chrome", "abc-defg-hij"},
        {"Meet \u2013 ABC-DEFG-HIJ", "ABC-DEFG-HIJ"},
        {"Meet:abc-defg-hij", "abc-defg-hij"},
        {"  \u00a0Meet\t\u2014 Standup  ", "Standup"},
        {"Google Meet", std::nullopt},
        {"Meet", std::nullopt},
        {"Meet \u2013 ", std::nullopt},
        {"Meeting notes - Google Chrome", std::nullopt},
        {"meet \u2013 abc-defg-hij", std::nullopt},
        {"Meet \u2013 Google MEET", std::nullopt},
        {"Meet \u2013 Google Meet - Google Chrome", std::nullopt},
        {"Meet \u2013 <b>Porada</b> & \"plán\"", "<b>Porada</b> & \"plán\""},
        {"Meet \u2013 a\tb\x01" "c\x7f", "a\tb\x01" "c\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_browser_title(c.raw), c.name) << c.raw;
}

TEST(MeetingCode, OnlyThreeFourThreeLowerCaseLettersAreACode) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc-defg-hij", true},  {"ABC-DEFG-HIJ", false}, {"abc-defg-hi", false},   {"abc-defg-hijk", false},
        {"ab-cdefg-hij", false}, {"abc-defg-hij-", false}, {"abc-defg", false},      {"abc--defg-hij", false},
        {"abc-de1g-hij", false}, {"", false},              {"abc-d\u00e9fg-hij", false}, {"Weekly sync", false},
    };
    for (const auto& [name, is_code] : cases) {
        EXPECT_EQ(meeting_code(name), is_code ? std::optional<std::string>(name) : std::nullopt) << name;
    }
}

TEST(IsBrowserExe, KnowsTheBrowsersByTheirExecutables) {
    for (const std::string name : {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "opera_gx.exe",
                                   "vivaldi.exe", "arc.exe", "chromium.exe", " Chrome.EXE ", "chromium", "firefox-esr",
                                   "vivaldi-bin"}) {
        EXPECT_TRUE(is_browser_exe(name)) << name;
    }
    for (const std::string name : {"", "zoom.exe", "teams.exe", "chrome.exe.bak", "chrome .exe", "norvexia-recorder",
                                   "C:\\x\\chrome.exe"}) {
        EXPECT_FALSE(is_browser_exe(name)) << name;
    }
}

}  // namespace
