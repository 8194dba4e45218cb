// The link opener on the desktop's real application tables: GIO picks the default handler, which here is a
// small script that writes down how it was started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "linux/web_engine_environment.hpp"
#include "linux/xdg_link_opener.hpp"
#include "links/open_link.hpp"
#include "program_support.hpp"

using norvexia_recorder_lib::linux::XdgLinkOpener;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Handler {
    // A script that records its arguments and open descriptors.
    Recording,
    // The handler's program was removed after it was made the default (an uninstalled browser).
    Uninstalled,
    // No application for web addresses or folders at all.
    None,
};

// What the program's start did to the environment before the address is opened.
enum class Start {
    // Nothing: the opener as the other tests use it.
    Plain,
    // The program's web engine settings applied, and the handler's environment reported.
    WebEngineSettings,
    // The same where the user had set one of them (`Malloc=0`) before starting the program.
    WebEngineSettingsOverTheUsers,
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Runs `open_link` in the process this is called in, which must not have used GIO yet: GIO reads the
// application tables once per process. Private folders hold only the handler of the case. Reports on
// standard error, one line each: "opened" or "failed: <text>", then what the handler received, then
// "descriptor inherited" when the handler got the descriptor held open here, and after a start with the web
// engine settings the handler's "Malloc=… JSC_useJIT=…" (empty where unset). Ends the process.
// An `address` that begins with "{root}" is a folder made inside the private folders.
[[noreturn]] void open_in_fresh_process(Handler handler, std::string address, Start start = Start::Plain) {
    const fs::path root = fs::temp_directory_path() / ("norvexia-links-" + std::to_string(::getpid()));
    fs::remove_all(root);
    if (address.starts_with("{root}")) {
        address = root.string() + address.substr(6);
        fs::create_directories(address);
    }
    const fs::path record = root / "record.txt";
    const fs::path script = root / "bin" / "test-browser";
    if (handler != Handler::None) {
        write(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done;"
                      " echo \"env Malloc=${Malloc-} JSC_useJIT=${JSC_useJIT-}\";"
                      " ls /proc/$$/fd; } > '" + (root / "record.part").string() + "'\nmv '" +
                          (root / "record.part").string() + "' '" + record.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        if (handler == Handler::Uninstalled) fs::remove(script);
        write(root / "data" / "applications" / "test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                  " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\n");
        write(root / "config" / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
              "x-scheme-handler/http=test-browser.desktop\ninode/directory=test-browser.desktop\n");
    }
    fs::create_directories(root / "sys-data");
    fs::create_directories(root / "sys-config");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "sys-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "sys-config").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GTK_USE_PORTAL", "BROWSER", "Malloc", "JSC_useJIT"}) {
        ::unsetenv(name);
    }
    std::vector<std::string> withheld;
    if (start == Start::WebEngineSettingsOverTheUsers) ::setenv("Malloc", "0", 1);
    if (start != Start::Plain) {
        norvexia_recorder_lib::linux::apply_web_engine_environment();
        withheld = norvexia_recorder_lib::linux::added_web_engine_environment();
    }

    // A descriptor the program holds without close-on-exec, like a socket a library opened carelessly.
    const int held = ::open((root / "held-open.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    XdgLinkOpener opener(withheld);
    // A folder and a settings page go to the opener directly (open_link takes only web addresses).
    auto result = address.starts_with("/") || address.starts_with("ms-settings:")
                      ? opener.open(address)
                      : norvexia_recorder_lib::links::open_link(opener, address);
    std::ostringstream report;
    report << (result ? std::string("opened") : "failed: " + result.error()) << "\n";
    if (result) {
        program_support::wait_until([&] { return fs::exists(record); }, 20s);
        std::istringstream lines(program_support::read_file(record));
        std::string line;
        std::getline(lines, line);
        report << "argc " << line << "\n";
        while (std::getline(lines, line)) {
            if (line.starts_with("arg ")) report << line << "\n";
            if (line.starts_with("env ") && start != Start::Plain) report << line.substr(4) << "\n";
            if (line == std::to_string(held)) report << "descriptor inherited\n";
        }
    }
    std::fputs(report.str().c_str(), stderr);
    ::close(held);
    fs::remove_all(root);
    std::_Exit(0);
}

class LinkOpener : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LinkOpener, TheAddressReachesTheDefaultBrowserAsOneArgument) {
    // Were any of it read by a shell, the handler would not get it back byte for byte.
    const std::string address = "https://notes.example.test/m/1?a=1&b=$(id);`id` x'y\"z | cat";
    EXPECT_EXIT(open_in_fresh_process(Handler::Recording, address), testing::ExitedWithCode(0),
                "^opened\nargc 1\narg https://notes\\.example\\.test/m/1\\?a=1&b=\\$\\(id\\);"
                "`id` x'y\"z \\| cat\n$");
}

// The file manager gets the folder (GIO hands a local file's address over as its path).
TEST_F(LinkOpener, AFolderIsOpenedWithItsHandler) {
    EXPECT_EXIT(open_in_fresh_process(Handler::Recording, "{root}/logy složka"), testing::ExitedWithCode(0),
                "^opened\nargc 1\narg /[^\n]*/norvexia-links-[0-9]+/logy složka\n$");
}

// The browser gets the environment the user gave the program, not the settings the program made for its own
// web engine (a browser on the same engine would otherwise run without its JIT); what the user set passes on.
TEST_F(LinkOpener, TheBrowserGetsTheUsersEnvironmentNotTheProgramsWebEngineSettings) {
    EXPECT_EXIT(open_in_fresh_process(Handler::Recording, "https://notes.example.test", Start::WebEngineSettings),
                testing::ExitedWithCode(0), "^opened\nargc 1\narg https://notes\\.example\\.test\nMalloc= JSC_useJIT=\n$");
    EXPECT_EXIT(
        open_in_fresh_process(Handler::Recording, "https://notes.example.test", Start::WebEngineSettingsOverTheUsers),
        testing::ExitedWithCode(0), "^opened\nargc 1\narg https://notes\\.example\\.test\nMalloc=0 JSC_useJIT=\n$");
}

// No application for the address, or only one that was uninstalled since, is the opener's failure and
// reaches the user's text at once.
TEST_F(LinkOpener, FailuresAreReportedWithTheSystemsReason) {
    EXPECT_EXIT(open_in_fresh_process(Handler::Uninstalled, "https://notes.example.test"), testing::ExitedWithCode(0),
                "^failed: Odkaz se nepodařilo otevřít: [^\n]+\n$");
    EXPECT_EXIT(open_in_fresh_process(Handler::None, "http://notes.example.test"), testing::ExitedWithCode(0),
                "^failed: Odkaz se nepodařilo otevřít: [^\n]+\n$");
}

// The system's privacy settings pages have no handler here, even beside a default browser: the opener
// fails with the system's reason, which the settings command puts into its text.
TEST_F(LinkOpener, ASettingsPageOfTheOtherSystemCannotBeOpened) {
    EXPECT_EXIT(open_in_fresh_process(Handler::Recording, "ms-settings:privacy-microphone"), testing::ExitedWithCode(0),
                "^failed: [^\n]+\n$");
}

}  // namespace
