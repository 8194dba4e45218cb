#include <gtest/gtest.h>

#include <thread>

#include "registry/consent_store.hpp"
#include "registry/consent_store_watch.hpp"
#include "registry/registry_string.hpp"
#include "registry/windows_version.hpp"
#include "windows/support/registry_writer.hpp"
#include "testsupport/wait.hpp"
#include "windows/wasapi_capture_sessions.hpp"
#include "windows/win32_process_images.hpp"
#include "windows/win32_registry_reader.hpp"

namespace {

using namespace recorder_capture_windows;
using namespace std::chrono_literals;
using registry::RegistryRoot;
using windows_test::RegistryWriter;

const std::wstring CONSENT_STORE =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
const std::wstring CURRENT_VERSION = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring TEST_KEY = L"Software\\NorvexiaRecorderTests";

std::shared_ptr<windows::Win32RegistryReader> reader() { return std::make_shared<windows::Win32RegistryReader>(); }

TEST(WindowsRegistry, TheConsentStoreNamesTheApplicationsThatUseTheMicrophoneNow) {
    RegistryWriter writer;
    writer.delete_tree(HKEY_CURRENT_USER, CONSENT_STORE);
    writer.set_qword(HKEY_CURRENT_USER, CONSENT_STORE + L"\\Microsoft.SkypeApp_kzf8qxf38zg5c", L"LastUsedTimeStop", 0);
    writer.set_qword(HKEY_CURRENT_USER, CONSENT_STORE + L"\\Microsoft.WindowsCamera_8wekyb3d8bbwe", L"LastUsedTimeStop",
                     133'500'000'000'000'000);
    writer.set_qword(HKEY_CURRENT_USER, CONSENT_STORE + L"\\NonPackaged\\C:#Program Files#Zoom#bin#Zoom.exe",
                     L"LastUsedTimeStop", 0);
    writer.set_qword(HKEY_CURRENT_USER, CONSENT_STORE + L"\\NonPackaged\\C:#Tools#Norvexia-Recorder.exe",
                     L"LastUsedTimeStop", 0);

    const auto users = registry::consent_store_users(*reader(), "norvexia-recorder.exe");

    ASSERT_TRUE(users.has_value());
    EXPECT_EQ(users->apps, (std::vector<std::string>{"microsoft.skypeapp_kzf8qxf38zg5c", "zoom.exe"}));
}

TEST(WindowsRegistry, AMissingConsentStoreCannotBeRead) {
    RegistryWriter writer;
    writer.delete_tree(HKEY_CURRENT_USER, CONSENT_STORE);
    EXPECT_FALSE(registry::consent_store_users(*reader(), "").has_value());
}

struct VersionCase {
    const wchar_t* build;
    const wchar_t* display_version;  // none: the value is removed
    const wchar_t* release_id;
    registry::WindowsVersion expected;
};

class WindowsVersionFromTheRegistry : public testing::TestWithParam<VersionCase> {};

TEST_P(WindowsVersionFromTheRegistry, IsReadFromTheCurrentVersionKey) {
    const VersionCase& c = GetParam();
    RegistryWriter writer;
    writer.set_string(HKEY_LOCAL_MACHINE, CURRENT_VERSION, L"CurrentBuildNumber", c.build);
    for (const auto& [name, value] : {std::pair{L"DisplayVersion", c.display_version}, std::pair{L"ReleaseId", c.release_id}}) {
        if (value) {
            writer.set_string(HKEY_LOCAL_MACHINE, CURRENT_VERSION, name, value);
        } else {
            writer.delete_value(HKEY_LOCAL_MACHINE, CURRENT_VERSION, name);
        }
    }
    EXPECT_EQ(registry::RegistryVersionReader(reader()).read_windows_version(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WindowsVersionFromTheRegistry,
    testing::Values(VersionCase{L"22631", L"23H2", L"2009", {"23H2", 22631, true}},
                    VersionCase{L" 17763 ", nullptr, L"1809", {"1809", 17763, false}},
                    VersionCase{L"18362.1", nullptr, nullptr, {"", 18362, true}},
                    VersionCase{L"9600", L"", L"1809", {"", 9600, false}}));

struct StringCase {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> expected;
};

class RegistryStringValue : public testing::TestWithParam<StringCase> {};

TEST_P(RegistryStringValue, IsReadAsUtf16WithoutItsTrailingNuls) {
    RegistryWriter writer;
    writer.delete_tree(HKEY_CURRENT_USER, TEST_KEY);
    writer.set_bytes(HKEY_CURRENT_USER, TEST_KEY, L"Value", REG_SZ, GetParam().bytes);
    auto key = reader()->open_key(RegistryRoot::CurrentUser, "Software\\NorvexiaRecorderTests");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(registry::read_registry_string(*key, "Value"), GetParam().expected);
}

std::vector<std::uint8_t> utf16_units(std::u16string_view text, std::size_t nuls) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    bytes.insert(bytes.end(), nuls * 2, 0);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RegistryStringValue,
    testing::Values(StringCase{utf16_units(u"Mikrofon \u010d", 3), "Mikrofon \u010d"},
                    // A lone high surrogate.
                    StringCase{utf16_units(u"a\xD800" u"b", 1), "a\uFFFDb"},
                    // 512 bytes with the terminating NUL are read whole; 514 are too long and never cut.
                    StringCase{utf16_units(std::u16string(255, u'x'), 1), std::string(255, 'x')},
                    StringCase{utf16_units(std::u16string(256, u'x'), 1), std::nullopt}));

TEST(WindowsRegistry, AChangeAnywhereBelowAWatchedKeySignalsItsEventOnce) {
    RegistryWriter writer;
    writer.delete_tree(HKEY_CURRENT_USER, TEST_KEY);
    writer.set_qword(HKEY_CURRENT_USER, TEST_KEY + L"\\App", L"LastUsedTimeStop", 1);
    auto key = reader()->open_key(RegistryRoot::CurrentUser, "Software\\NorvexiaRecorderTests");
    auto event = reader()->create_change_event();
    ASSERT_NE(key, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(key->notify_change(*event));
    EXPECT_EQ(event->wait(0ms), registry::ChangeWait::TimedOut);

    writer.set_qword(HKEY_CURRENT_USER, TEST_KEY + L"\\App", L"LastUsedTimeStop", 0);

    EXPECT_EQ(event->wait(30s), registry::ChangeWait::Changed);
    // The event resets itself, and the registration was for one change.
    writer.set_qword(HKEY_CURRENT_USER, TEST_KEY + L"\\Other", L"LastUsedTimeStop", 0);
    EXPECT_EQ(event->wait(0ms), registry::ChangeWait::TimedOut);
}

TEST(WindowsRegistry, TheMicrophoneWatcherFollowsTheConsentStore) {
    RegistryWriter writer;
    writer.delete_tree(HKEY_CURRENT_USER, CONSENT_STORE);
    const std::wstring teams = CONSENT_STORE + L"\\NonPackaged\\C:#Program Files#Teams#Teams.exe";
    writer.set_qword(HKEY_CURRENT_USER, teams, L"LastUsedTimeStop", 133'500'000'000'000'000);
    registry::WatchPorts ports{reader(), std::make_shared<windows::WasapiCaptureSessions>(),
                               std::make_shared<windows::Win32ProcessImages>(), recorder_core::system_clock()};
    auto watch = registry::ConsentStoreWatch::start(registry::windows_version("23H2", 22631), ports);
    ASSERT_TRUE(watch.has_value()) << watch.error();

    writer.set_qword(HKEY_CURRENT_USER, teams, L"LastUsedTimeStop", 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return (*watch)->mic_users().apps == std::vector<std::string>{"teams.exe"}; }, 30s));

    writer.set_qword(HKEY_CURRENT_USER, teams, L"LastUsedTimeStop", 133'600'000'000'000'000);
    EXPECT_TRUE(testsupport::wait_until([&] { return (*watch)->mic_users().apps.empty(); }, 30s));
}

}  // namespace
