#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "linux/proc_process_images.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using recorder_capture_windows::linux::ProcProcessImages;

// A copy of `sleep` under the given name, running until the object goes.
class NamedSleeper {
public:
    NamedSleeper(const fs::path& copy) {
        fs::copy_file("/bin/sleep", copy);
        pid_ = fork();
        if (pid_ == 0) {
            execl(copy.c_str(), copy.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~NamedSleeper() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    // Waits until the child runs the copy (the link names it once exec has happened).
    bool started(const ProcProcessImages& images, const fs::path& copy) const {
        for (int i = 0; i < 3000; ++i) {
            if (images.image_path(pid()) == copy.string()) return true;
            usleep(10'000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

TEST(ProcProcessImages, NamesAProcessByTheExecutableItRuns) {
    testsupport::TempDir dir;
    NamedSleeper browser(dir / "chrome.exe");
    EXPECT_TRUE(browser.started(ProcProcessImages(), dir / "chrome.exe"));
}

TEST(ProcProcessImages, AReplacedExecutableStillNamesTheProcess) {
    testsupport::TempDir dir;
    NamedSleeper browser(dir / "firefox");
    const ProcProcessImages images;
    ASSERT_TRUE(browser.started(images, dir / "firefox"));
    fs::remove(dir / "firefox");
    EXPECT_EQ(images.image_path(browser.pid()), (dir / "firefox").string());
}

TEST(ProcProcessImages, AProcessThatIsGoneHasNoImage) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const ProcProcessImages images;
    EXPECT_EQ(images.image_path(static_cast<std::uint32_t>(child)), std::nullopt);
    EXPECT_EQ(images.image_path(0), std::nullopt);
}

TEST(ProcProcessImages, KnowsTheProgramItself) {
    const ProcProcessImages images;
    EXPECT_EQ(images.own_pid(), static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(images.own_image_path(), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
