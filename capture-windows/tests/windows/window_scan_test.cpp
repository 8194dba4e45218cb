#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "testsupport/wait.hpp"
#include "windows/win32_process_images.hpp"
#include "windows/win32_window_enumerator.hpp"
#include "winwindows/window_lister.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::wstring MEET_TITLE = L"Meet \u2013 abc-defg-hij - Google Chrome";

fs::path own_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The window program copied under a browser's name into a folder of its own, running with one title.
class FakeBrowser {
public:
    FakeBrowser(const std::wstring& exe_name, const std::wstring& title) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = fs::path(temp) / (L"norvexia-browser-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder_);
        exe_ = folder_ / exe_name;
        fs::copy_file(own_folder() / "meet_window.exe", exe_, fs::copy_options::overwrite_existing);
        std::wstring command = L"\"" + exe_.wstring() + L"\" \"" + title + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started_ = CreateProcessW(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &process_) != FALSE;
        if (started_) CloseHandle(process_.hThread);
    }
    ~FakeBrowser() {
        if (started_) {
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 10'000);
            CloseHandle(process_.hProcess);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    bool started() const { return started_; }
    std::uint32_t pid() const { return process_.dwProcessId; }

private:
    fs::path folder_;
    fs::path exe_;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// A top-level window of this process.
struct OwnWindow {
    OwnWindow(const std::wstring& title, bool shown) {
        handle = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (handle && shown) ShowWindow(handle, SW_SHOWNOACTIVATE);
    }
    ~OwnWindow() {
        if (handle) DestroyWindow(handle);
    }
    HWND handle = nullptr;
};

TEST(WindowsWindows, TheEnumerationListsTitlesOwnersAndVisibility) {
    OwnWindow shown(L"Meet \u2013 shown \u010d", true);
    OwnWindow hidden(L"Meet \u2013 hidden", false);
    ASSERT_NE(shown.handle, nullptr);
    ASSERT_NE(hidden.handle, nullptr);

    const auto pass = windows::Win32WindowEnumerator().enumerate();

    EXPECT_FALSE(pass.failure.has_value());
    const auto find = [&](const std::string& title) {
        return std::find_if(pass.windows.begin(), pass.windows.end(), [&](const auto& w) { return w.title == title; });
    };
    const auto own = GetCurrentProcessId();
    ASSERT_NE(find("Meet \u2013 shown \u010d"), pass.windows.end());
    EXPECT_EQ(find("Meet \u2013 shown \u010d")->process_id, own);
    EXPECT_TRUE(find("Meet \u2013 shown \u010d")->visible);
    ASSERT_NE(find("Meet \u2013 hidden"), pass.windows.end());
    EXPECT_FALSE(find("Meet \u2013 hidden")->visible);
}

TEST(WindowsWindows, TheListerFindsAMeetCallInABrowserWindowButNotInItsOwn) {
    FakeBrowser browser(L"chrome.exe", MEET_TITLE);
    ASSERT_TRUE(browser.started());
    OwnWindow own(MEET_TITLE, true);
    winwindows::WindowLister lister(GetCurrentProcessId(), std::make_shared<windows::Win32WindowEnumerator>(),
                                    std::make_shared<windows::Win32ProcessImages>());

    winwindows::WindowScan scan;
    EXPECT_TRUE(testsupport::wait_until([&] { return !(scan = lister.scan()).windows.empty(); }, 30s));

    EXPECT_EQ(scan.windows, (std::vector<winwindows::MeetWindow>{
                                {"Meet \u2013 abc-defg-hij", "abc-defg-hij", "chrome.exe", true}}));
}

TEST(WindowsWindows, AProcessIsNamedByItsImagePath) {
    FakeBrowser browser(L"msedge.exe", L"New tab");
    ASSERT_TRUE(browser.started());
    const windows::Win32ProcessImages processes;

    const auto path = processes.image_path(browser.pid());
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->ends_with("\\msedge.exe")) << *path;
    EXPECT_TRUE(processes.own_image_path().value_or("").ends_with("\\capture_windows_win_tests.exe"));
    EXPECT_EQ(processes.own_pid(), GetCurrentProcessId());
    EXPECT_FALSE(processes.image_path(0).has_value());
}

}  // namespace
