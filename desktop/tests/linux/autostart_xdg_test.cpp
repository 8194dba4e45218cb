#include <atomic>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "autostart/apply_autostart.hpp"
#include "linux/xdg_autostart.hpp"
#include "program_support.hpp"
#include "testsupport/temp_dir.hpp"

using norvexia_recorder_lib::linux::autostart_entry_text;
using norvexia_recorder_lib::linux::XdgAutostart;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

using program_support::read_file;

TEST(XdgAutostart, EntryStartsTheProgramMinimized) {
    EXPECT_EQ(autostart_entry_text("Norvexia Recorder", "/opt/norvexia/norvexia-recorder"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Norvexia Recorder\n"
              "Exec=\"/opt/norvexia/norvexia-recorder\" --minimized\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(XdgAutostart, ExecQuotesThePath) {
    struct Case {
        const char* program;
        const char* exec;  // as written in the file
    };
    const Case cases[] = {
        {"/opt/a b/prog", R"(Exec="/opt/a b/prog" --minimized)"},
        {"/opt/\"q\"/prog", R"(Exec="/opt/\\"q\\"/prog" --minimized)"},
        {"/opt/$HOME/`id`", R"(Exec="/opt/\\$HOME/\\`id\\`" --minimized)"},
        {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash" --minimized)"},
        {"/opt/100%/prog", R"(Exec="/opt/100%%/prog" --minimized)"},
        {"/opt/it's;x&y|z", R"(Exec="/opt/it's;x&y|z" --minimized)"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(autostart_entry_text("Norvexia Recorder", c.program), HasSubstr(std::string("\n") + c.exec + "\n"))
            << c.program;
    }
}

// The session starts autostart entries the way GIO launches a desktop entry: the launch must run exactly
// our program with exactly one argument, whatever characters its path holds.
TEST(XdgAutostart, TheSessionRunsTheProgramAtAnAwkwardPath) {
    testsupport::TempDir dir;
    // No '%' here: GIO looks the program up before it undoes the "%%" of the entry (the Exec table below
    // covers it).
    const fs::path folder = dir / "Můj \"test\" $HOME `id` it's a\\b;x&y";
    fs::create_directories(folder);
    const fs::path program = folder / "norvexia recorder";
    const fs::path argv_file = dir / "argv.txt";
    std::ofstream(program) << "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                           << (dir / "argv.part").string() << "' && mv '" << (dir / "argv.part").string() << "' '"
                           << argv_file.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    XdgAutostart entry(dir / "config", "norvexia-recorder.desktop", "Norvexia Recorder", program);
    ASSERT_TRUE(entry.enable().has_value());
    EXPECT_EQ(entry.entry_path(), dir / "config" / "autostart" / "norvexia-recorder.desktop");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.entry_path().c_str());
    ASSERT_NE(info, nullptr) << read_file(entry.entry_path());
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
    g_object_unref(info);

    for (int i = 0; i < 500 && !fs::exists(argv_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(argv_file)) << "the program was not started";
    EXPECT_EQ(read_file(argv_file), program.string() + "\n--minimized\n");
}

TEST(XdgAutostart, SwitchingOnAndOff) {
    testsupport::TempDir dir;
    XdgAutostart entry(dir / "config", "norvexia-recorder.desktop", "Norvexia Recorder", "/usr/bin/norvexia-recorder");
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_TRUE(entry.disable().has_value()) << "switching off what is off succeeds";

    EXPECT_TRUE(entry.enable().has_value());
    EXPECT_EQ(entry.is_enabled(), true);
    EXPECT_TRUE(entry.enable().has_value()) << "switching on again rewrites the entry";
    EXPECT_EQ(read_file(entry.entry_path()), autostart_entry_text("Norvexia Recorder", "/usr/bin/norvexia-recorder"));

    EXPECT_TRUE(entry.disable().has_value());
    EXPECT_FALSE(fs::exists(entry.entry_path()));
    EXPECT_EQ(entry.is_enabled(), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "autostart"), fs::directory_iterator{}), 0)
        << "no temporary file is left behind";
}

TEST(XdgAutostart, TwoSwitchesOnAtOnceBothSucceed) {
    testsupport::TempDir dir;
    XdgAutostart entry(dir / "config", "norvexia-recorder.desktop", "Norvexia Recorder", "/usr/bin/norvexia-recorder");
    std::atomic<int> failures{0};
    auto switch_on = [&] {
        for (int i = 0; i < 100; ++i) {
            if (!entry.enable()) ++failures;
        }
    };
    std::thread a(switch_on);
    std::thread b(switch_on);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_file(entry.entry_path()), autostart_entry_text("Norvexia Recorder", "/usr/bin/norvexia-recorder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "autostart"), fs::directory_iterator{}), 1)
        << "no temporary file is left behind";
}

TEST(XdgAutostart, AnEntryTheDesktopSkipsCountsAsOff) {
    testsupport::TempDir dir;
    XdgAutostart entry(dir / "config", "norvexia-recorder.desktop", "Norvexia Recorder", "/usr/bin/norvexia-recorder");
    fs::create_directories(entry.entry_path().parent_path());
    const char* skipped[] = {
        "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n",
    };
    for (const char* text : skipped) {
        std::ofstream(entry.entry_path()) << text;
        EXPECT_EQ(entry.is_enabled(), false) << text;
    }
    std::ofstream(entry.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x\n[Other]\nHidden=true\n";
    EXPECT_EQ(entry.is_enabled(), true) << "keys of other groups do not count";
}

TEST(XdgAutostart, AFolderThatCannotBeMadeIsTheUserText) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "autostart") << "a file where the folder belongs";
    XdgAutostart entry(dir / "config", "norvexia-recorder.desktop", "Norvexia Recorder", "/usr/bin/norvexia-recorder");
    auto result = norvexia_recorder_lib::autostart::apply_autostart(entry, norvexia_recorder_lib::autostart::Switch::On);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), HasSubstr("Spuštění po přihlášení se nepodařilo nastavit: "));
    EXPECT_THAT(result.error(), HasSubstr((dir / "config" / "autostart").string()));
}

TEST(XdgAutostart, ConfigHomeFromTheEnvironment) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string xdg = saved_xdg ? saved_xdg : "";
    const std::string home = saved_home ? saved_home : "";

    setenv("HOME", "/home/anna", 1);
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(XdgAutostart::user_config_home(), fs::path("/srv/cfg"));
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(XdgAutostart::user_config_home(), fs::path("/home/anna/.config"));
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(XdgAutostart::user_config_home(), fs::path("/home/anna/.config"));

    saved_xdg ? setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    saved_home ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");

    auto self = XdgAutostart::current_program();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->filename(), "desktop_linux_tests");
}

}  // namespace
