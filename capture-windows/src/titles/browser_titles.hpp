#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_capture_windows::titles {

// The executable names that count as web browsers: the names on Windows, then the names the same browsers'
// executables carry on Linux.
inline constexpr std::array<std::string_view, 17> BROWSER_EXES{
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "opera_gx.exe", "vivaldi.exe",
    "arc.exe",    "chromium.exe",
    "chrome",     "chromium",   "msedge",      "firefox",   "firefox-esr", "brave", "opera", "vivaldi-bin",
};

// The endings browsers add to their window titles.
inline constexpr std::array<std::string_view, 14> BROWSER_TITLE_SUFFIXES{
    " - Google Chrome",
    " \u2014 Google Chrome",
    " - Chromium",
    " - Microsoft Edge",
    " \u2014 Microsoft Edge",
    " - Microsoft\u200B Edge",
    " - Brave",
    " - Vivaldi",
    " - Opera",
    " - Mozilla Firefox",
    " \u2014 Mozilla Firefox",
    " - Firefox",
    " - Arc",
    " \u2014 Arc",
};

// True when the name, trimmed and with ASCII letters lower-cased, is one of BROWSER_EXES.
bool is_browser_exe(std::string_view name);

// The call's name when a browser window's title, stripped of the browser's additions (an unread counter
// such as "(3)", "and 2 more pages", the browser's name), names a Meet call ("Meet – name"); none
// otherwise.
std::optional<std::string> clean_browser_title(std::string_view raw_title);

// The name itself when it has the form of a meeting code (abc-defg-hij: three, four and three lower-case
// letters joined by "-"); none otherwise.
std::optional<std::string> meeting_code(std::string_view name);

}  // namespace recorder_capture_windows::titles
