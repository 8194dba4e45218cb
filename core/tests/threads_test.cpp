// Thread names and the stop signal that ends a wait at once.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "clock/clock.hpp"
#include "testsupport/fake_clock.hpp"
#include "threads/stop_signal.hpp"
#include "threads/thread_name.hpp"

namespace {

using namespace std::chrono_literals;

std::string name_given(const std::string& name) {
    return std::async(std::launch::async, [&name] {
               recorder_core::name_this_thread(name);
               std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
               std::string seen;
               std::getline(in, seen);
               return seen;
           })
        .get();
}

TEST(ThreadName, TheSystemShowsTheNameCutAtFifteenBytesOnACharacterBoundary) {
    const struct {
        std::string given;
        std::string shown;
    } cases[] = {
        {"uploader", "uploader"},
        {"fifteen-bytes-x", "fifteen-bytes-x"},
        {"sixteen-bytes-xy", "sixteen-bytes-x"},
        // "č" takes two bytes, the 15th and 16th: it is left out whole.
        {"abcdefghijklmnč", "abcdefghijklmn"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_given(c.given), c.shown) << c.given;
}

TEST(StopSignal, AWaitEndsWhenTheSignalIsRaisedAndOtherwiseAtItsDeadline) {
    recorder_core::StopSignal quiet;
    EXPECT_FALSE(quiet.wait_for(20ms));

    recorder_core::StopSignal signal;
    const auto started = std::chrono::steady_clock::now();
    std::thread raiser([&signal] {
        std::this_thread::sleep_for(50ms);
        signal.raise();
    });
    // Far longer than the test may take: only the raise can end it in time.
    EXPECT_TRUE(recorder_core::system_clock()->wait_for(60s, signal));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    raiser.join();
    // Raised stays raised: a later wait does not sleep at all.
    EXPECT_TRUE(signal.wait_for(60s));
}

TEST(StopSignal, AClockThatOnlyPretendsSleepsTheWholeTimeThenLooksAtTheSignal) {
    testsupport::FakeClock clock;
    recorder_core::StopSignal signal;
    const auto before = clock.now();
    EXPECT_FALSE(clock.wait_for(3s, signal));
    EXPECT_EQ(clock.now() - before, 3s);
    signal.raise();
    EXPECT_TRUE(clock.wait_for(3s, signal));
    EXPECT_EQ(clock.now() - before, 3s);  // a raised signal is not waited for
}

}  // namespace
