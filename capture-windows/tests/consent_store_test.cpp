#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/consent_store.hpp"
#include "registry/exe_name.hpp"
#include "testsupport/dir_registry.hpp"

namespace {

using namespace recorder_capture_windows::registry;
using Root = RegistryRoot;

const std::string STORE(CONSENT_STORE_KEY);
const std::string NONPACKAGED = STORE + "\\NonPackaged";

TEST(ExeNameFromPath, NamesTheApplicationOfAKeyNameOrPath) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"C:#Program Files#Google#Chrome#Application#chrome.exe", "chrome.exe"},
        {"C:\\Program Files\\Mozilla Firefox\\Firefox.EXE", "firefox.exe"},
        {"/usr/lib/chromium/chromium", "chromium"},
        {"Microsoft.SkypeApp_kzf8qxf38zg5c", "microsoft.skypeapp_kzf8qxf38zg5c"},
        {"  C:#Tools#  Zoom.exe  ", "zoom.exe"},
        {"C:#Tools#", std::nullopt},
        {"C:#Tools#   ", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"NonPackaged", std::nullopt},
        {"nonpackaged", std::nullopt},
        {" NONPACKAGED ", std::nullopt},
        {"C:#NonPackaged", "nonpackaged"},
        {"\u017dLUVA.EXE", "\u017dluva.exe"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(exe_name_from_path(text), expected) << text;
}

class ConsentStoreScan : public ::testing::Test {
protected:
    void app(const std::string& parent, const std::string& name, std::optional<std::uint64_t> last_used_stop) {
        registry.create_key(Root::CurrentUser, parent + "\\" + name);
        if (last_used_stop) registry.set_qword(Root::CurrentUser, parent + "\\" + name, "LastUsedTimeStop", *last_used_stop);
    }
    std::optional<MicUsers> scan(std::string_view own_exe = "norvexia-recorder.exe") {
        return consent_store_users(registry, own_exe);
    }

    testsupport::DirRegistry registry;
};

TEST_F(ConsentStoreScan, AMissingStoreCannotBeRead) { EXPECT_EQ(scan(), std::nullopt); }

TEST_F(ConsentStoreScan, AnEmptyStoreHasNoUsers) {
    registry.create_key(Root::CurrentUser, STORE);
    EXPECT_EQ(scan(), MicUsers{});
}

TEST_F(ConsentStoreScan, ApplicationsWhoseStopTimeIsZeroUseTheMicrophone) {
    app(STORE, "Microsoft.WindowsSoundRecorder_8wekyb3d8bbwe", 0);
    app(STORE, "Microsoft.SkypeApp_kzf8qxf38zg5c", 133'000'000'000'000'000);
    app(NONPACKAGED, "C:#Program Files#Microsoft#Edge#Application#msedge.exe", 0);
    app(NONPACKAGED, "C:#Program Files#Google#Chrome#Application#chrome.exe", 0);
    app(NONPACKAGED, "C:#Program Files#Zoom#Zoom.exe", 133'000'000'000'000'000);
    app(NONPACKAGED, "C:#Tools#nostamp.exe", std::nullopt);
    EXPECT_EQ(scan(), (MicUsers{{"chrome.exe", "microsoft.windowssoundrecorder_8wekyb3d8bbwe", "msedge.exe"}, false}));
}

TEST_F(ConsentStoreScan, TheLengthOfTheStopTimeDecides) {
    app(NONPACKAGED, "C:#a#four-zero-bytes.exe", std::nullopt);
    registry.set_value(Root::CurrentUser, NONPACKAGED + "\\C:#a#four-zero-bytes.exe", "LastUsedTimeStop", {0, 0, 0, 0});
    app(NONPACKAGED, "C:#a#high-byte-only.exe", std::nullopt);
    registry.set_value(Root::CurrentUser, NONPACKAGED + "\\C:#a#high-byte-only.exe", "LastUsedTimeStop",
                       {0, 0, 0, 0, 0, 0, 0, 1});
    app(NONPACKAGED, "C:#a#nine-bytes.exe", std::nullopt);
    registry.set_value(Root::CurrentUser, NONPACKAGED + "\\C:#a#nine-bytes.exe", "LastUsedTimeStop",
                       std::vector<std::uint8_t>(9, 0));
    app(NONPACKAGED, "C:#a#empty.exe", std::nullopt);
    registry.set_value(Root::CurrentUser, NONPACKAGED + "\\C:#a#empty.exe", "LastUsedTimeStop", {});
    EXPECT_EQ(scan(), (MicUsers{{"empty.exe", "four-zero-bytes.exe"}, false}));
}

TEST_F(ConsentStoreScan, OneApplicationListedTwiceAppearsOnce) {
    app(STORE, "chrome.exe", 0);
    app(NONPACKAGED, "C:#Program Files#Google#Chrome#Application#chrome.exe", 0);
    app(NONPACKAGED, "D:#Portable#Chrome#CHROME.EXE", 0);
    EXPECT_EQ(scan(), (MicUsers{{"chrome.exe"}, false}));
}

TEST_F(ConsentStoreScan, NamesAreSortedByBytes) {
    app(NONPACKAGED, "C:#x#msedge.exe", 0);
    app(NONPACKAGED, "C:#x#Zoom.exe", 0);
    app(NONPACKAGED, "C:#x#chrome.exe", 0);
    app(NONPACKAGED, "C:#x#_tool.exe", 0);
    EXPECT_EQ(scan(), (MicUsers{{"_tool.exe", "chrome.exe", "msedge.exe", "zoom.exe"}, false}));
}

TEST_F(ConsentStoreScan, TheNonPackagedKeyInAnotherCaseIsNoApplication) {
    app(STORE, "nonpackaged", 0);
    app(STORE + "\\nonpackaged", "C:#x#teams.exe", 0);
    EXPECT_EQ(scan(), (MicUsers{{"teams.exe"}, false}));
}

TEST_F(ConsentStoreScan, AKeyNameEndingInASeparatorIsIgnored) {
    app(NONPACKAGED, "C:#Tools#", 0);
    app(NONPACKAGED, "C:#Tools#ok.exe", 0);
    EXPECT_EQ(scan(), (MicUsers{{"ok.exe"}, false}));
}

TEST_F(ConsentStoreScan, TheProgramsOwnExecutableIsNeverListed) {
    app(NONPACKAGED, "C:#Program Files#Norvexia#Norvexia-Recorder.exe", 0);
    app(NONPACKAGED, "C:#x#chrome.exe", 0);
    EXPECT_EQ(scan(" norvexia-recorder.EXE "), (MicUsers{{"chrome.exe"}, false}));
    EXPECT_EQ(scan(""), (MicUsers{{"chrome.exe", "norvexia-recorder.exe"}, false}));
}

TEST_F(ConsentStoreScan, AStoreWithoutNonPackagedStillListsPackagedApplications) {
    app(STORE, "Microsoft.SkypeApp_kzf8qxf38zg5c", 0);
    EXPECT_EQ(scan(), (MicUsers{{"microsoft.skypeapp_kzf8qxf38zg5c"}, false}));
}

}  // namespace
