#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "linux/xdg_link_opener.hpp"
#include "links/open_link.hpp"
#include "testsupport/log_capture.hpp"
#include "program_support.hpp"
#include "testsupport/temp_dir.hpp"

using norvexia_recorder_lib::linux::XdgLinkOpener;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

using program_support::read_file;

// Puts a stand-in xdg-open first on PATH that writes its arguments, one per line, then exits with `code`.
class FakeXdgOpen : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fs::path record = dir / "argv.txt";
    std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void install(int code) {
        fs::create_directories(dir / "bin");
        const fs::path script = dir / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; ls /proc/$$/fd; } > '"
                              << (dir / "argv.part").string() << "'\nmv '" << (dir / "argv.part").string() << "' '"
                              << record.string() << "'\nexit " << code << "\n";
        fs::permissions(script, fs::perms::owner_all);
        setenv("PATH", ((dir / "bin").string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    std::string recorded() {
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(record);
    }
};

TEST_F(FakeXdgOpen, TheAddressIsOneArgumentNeverAShellLine) {
    install(0);
    XdgLinkOpener opener;
    const std::string address = "https://notes.example.test/m/1?a=1&b=$(touch " + (dir / "pwned").string() +
                                ");`id` x'y\"z | cat";
    ASSERT_TRUE(norvexia_recorder_lib::links::open_link(opener, address).has_value());
    const std::string got = recorded();
    EXPECT_EQ(got.substr(0, got.find("\n", got.find("\n") + 1) + 1), "1\n" + address + "\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(FakeXdgOpen, TheBrowserInheritsNoneOfTheProgramsDescriptors) {
    install(0);
    // A descriptor the program holds without close-on-exec, like a socket a library opened carelessly.
    const int held = open((dir / "held-open.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 3);
    XdgLinkOpener opener;
    ASSERT_TRUE(opener.open("https://notes.example.test").has_value());
    const std::string got = recorded();
    close(held);
    std::istringstream lines(got.substr(got.find('\n', got.find('\n') + 1) + 1));
    std::vector<std::string> fds;
    for (std::string line; std::getline(lines, line);) fds.push_back(line);
    EXPECT_THAT(fds, ::testing::Not(::testing::Contains(std::to_string(held)))) << got;
}

TEST_F(FakeXdgOpen, AFailingXdgOpenIsLogged) {
    install(4);
    testsupport::LogCapture logs;
    XdgLinkOpener opener;
    ASSERT_TRUE(opener.open("https://notes.example.test").has_value()) << "xdg-open started; its end is not awaited";
    recorded();
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
        logged = logs.contains("xdg-open skončil s kódem 4");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
}

TEST_F(FakeXdgOpen, WithoutXdgOpenTheErrorNamesIt) {
    setenv("PATH", (dir / "empty").c_str(), 1);
    XdgLinkOpener opener;
    auto result = norvexia_recorder_lib::links::open_link(opener, "https://notes.example.test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Odkaz se nepodařilo otevřít: xdg-open nelze spustit: No such file or directory");
}

}  // namespace
