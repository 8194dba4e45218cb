#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "program_support.hpp"
#include "webdriver_client.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "cz.halvorsent.norvexia.recorder";

// The real program under its own X server, started by WebKitGTK's WebDriver, which drives its window.
class WindowDriverTest : public testing::Test {
protected:
    std::map<std::string, std::string> environment(bool automation) const {
        auto env = dirs.environment(xvfb.display());
        if (automation) env["NORVEXIA_AUTOMATION"] = "1";
        return env;
    }

    std::string log_file() const { return ps::read_file(dirs.log_folder(kIdentifier) / "norvexia-recorder.log"); }
    bool logged(const std::string& text) const { return log_file().find(text) != std::string::npos; }

    void save(const std::string& png, const std::string& name) const {
        auto path = std::filesystem::current_path() / name;
        std::ofstream(path, std::ios::binary) << png;
        std::printf("screenshot: %s\n", path.c_str());
    }

    // Ends the program the way the system does and waits for it to be gone.
    static bool terminate(pid_t pid) {
        if (pid <= 0) return false;
        kill(pid, SIGTERM);
        return ps::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe"); },
                              30s);
    }

    ps::Xvfb xvfb;
    ps::UserDirs dirs;
};

}  // namespace

TEST_F(WindowDriverTest, TheVariableMakesTheWindowDrivable) {
    webdriver::Driver driver(environment(true), dirs.root());
    // Generous: under a loaded sanitizer build the program and its web processes take seconds to start.
    ASSERT_TRUE(driver.start_session(NORVEXIA_PROGRAM, {"--minimized"}, 90s)) << log_file();
    EXPECT_TRUE(logged("okno řídí WebDriver (NORVEXIA_AUTOMATION)"));
    EXPECT_EQ(driver.title(), "Norvexia Recorder");
    EXPECT_EQ(driver.execute("return [document.documentElement.lang, typeof window.__NORVEXIA__.invoke];"),
              nlohmann::json::array({"cs", "function"}));
    // Even started minimized, the driven window is shown: a hidden view takes no clicks.
    EXPECT_TRUE(ps::wait_until([&] {
        auto w = ps::find_window(xvfb.display(), "Norvexia Recorder");
        return w && w->viewable;
    }, 20s));
    auto png = driver.screenshot();
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    save(png, "window-driven.png");
    EXPECT_TRUE(terminate(driver.program_pid()));
}

TEST_F(WindowDriverTest, WithoutTheVariableTheDriverGetsNoSession) {
    webdriver::Driver driver(environment(false), dirs.root());
    // The program never accepts the driver, so the request stays unanswered until the client gives up.
    EXPECT_FALSE(driver.start_session(NORVEXIA_PROGRAM, {"--minimized"}, 20s));
    EXPECT_TRUE(ps::wait_until([&] { return logged("startuje, data v"); }, 30s));
    EXPECT_FALSE(logged("WebDriver"));
    EXPECT_TRUE(terminate(driver.program_pid()));
}
