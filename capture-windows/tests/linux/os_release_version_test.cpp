#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/linux_registry_reader.hpp"
#include "linux/os_release_version.hpp"
#include "linux/proc_process_images.hpp"
#include "registry/windows_version.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_capture_windows;

TEST(OsReleaseVersion, TheDisplayVersionIsTheDistributionsName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION='39 (Workstation Edition)'\n", "Fedora 39 (Workstation Edition)"},
        {"NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"# comment\n\n  PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"  \n", "Say \"hi\" \\ $HOME"},
        {"PRETTY_NAME=Plain\\ word\n", "Plain word"},
        {"PRETTY_NAME=\"\"\nNAME=Alpine\nVERSION_ID=3.19\n", "Alpine"},
        {"ID=debian\n", ""},
        {"", ""},
        {"PRETTY_NAME=\"bad \xff byte\"\n", "bad \uFFFD byte"},
    };
    for (const auto& [text, display] : cases) EXPECT_EQ(linux::os_release_display_version(text), display) << text;
}

TEST(OsReleaseVersion, TheFirstReadableFileGivesBuildZeroWithoutTheConsentStore) {
    testsupport::TempDir dir;
    std::ofstream(dir / "os-release") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    const linux::OsReleaseVersionReader reader({dir / "missing", dir / "os-release"});
    EXPECT_EQ(reader.read_windows_version(), (registry::WindowsVersion{"Debian GNU/Linux 12 (bookworm)", 0, false}));
}

TEST(OsReleaseVersion, NoReadableFileGivesTheUnknownVersionAndAWarning) {
    testsupport::LogCapture logs;
    testsupport::TempDir dir;
    const linux::OsReleaseVersionReader reader({dir / "missing"});
    EXPECT_EQ(reader.read_windows_version(), (registry::WindowsVersion{"", 0, false}));
    EXPECT_EQ(logs.messages("recorder_capture_windows::registry", spdlog::level::warn),
              std::vector<std::string>{"verzi systému nelze z /etc/os-release vyčíst"});
}

TEST(OsReleaseVersion, ThisMachinesVersionIsReadable) {
    testsupport::LogCapture logs;
    const auto version = linux::OsReleaseVersionReader().read_windows_version();
    EXPECT_FALSE(version.display_version.empty());
    EXPECT_EQ(version.build, 0u);
    EXPECT_TRUE(logs.records().empty());
}

TEST(LinuxRegistry, FindsNoKeyAndHasNoChangeEvent) {
    const linux::LinuxRegistryReader registry;
    EXPECT_EQ(registry.open_key(registry::RegistryRoot::CurrentUser, "Software"), nullptr);
    EXPECT_EQ(registry.open_key(registry::RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
              nullptr);
    EXPECT_EQ(registry.create_change_event(), nullptr);
}

}  // namespace
