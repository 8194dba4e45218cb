#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include "logging/log.hpp"
#include "testsupport/log_capture.hpp"

namespace {

// Loggers are used from writer, uploader and watchdog threads while the program (or a test) sets up where
// the lines go: swapping the destinations must never disturb a line being written.
TEST(Logging, DestinationsCanBeSwappedWhileThreadsLog) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&stop, t] {
            auto log = recorder_core::logging::logger("logging_test::" + std::to_string(t % 2));
            while (!stop.load()) log->info("řádek z vlákna {}", t);
        });
    }
    for (int round = 0; round < 2000; ++round) {
        // New destinations each time, in lists of changing length: each swap frees the previous ones.
        std::vector<spdlog::sink_ptr> sinks;
        for (int k = 0; k <= round % 4; ++k) sinks.push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
        recorder_core::logging::configure(std::move(sinks), spdlog::level::info);
    }
    // Once the swapping is over, every logger writes to the last destinations only.
    testsupport::LogCapture logs;
    stop = true;
    for (auto& thread : threads) thread.join();
    recorder_core::logging::logger("logging_test::0")->info("konec");
    EXPECT_EQ(logs.messages("logging_test::0", spdlog::level::info).back(), "konec");
}

}  // namespace
