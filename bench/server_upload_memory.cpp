// Memory of the process while the API client uploads a large recording: the file is streamed from disk,
// so the resident size must not grow with the file. The server runs in a child process so that what it
// receives does not count.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "api/api_client.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

struct ChildServer {
    pid_t pid = -1;
    int port = 0;

    ChildServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            testsupport::HttpServer server(0);
            server.script("POST", "/api/recordings",
                          {testsupport::Reply::json(201, R"({"id":"srv-1","status":"queued"})")});
            const int p = server.port();
            if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
            close(fds[1]);
            pause();
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
        close(fds[0]);
    }
    ~ChildServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_Upload200MB(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    testsupport::TempDir dir;
    {
        std::ofstream out(dir / "big.ogg", std::ios::binary);
        std::string block(1 << 20, '\x5a');
        for (std::size_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
    }
    ChildServer server;
    if (server.port == 0) {
        state.SkipWithError("the test server did not start");
        return;
    }
    auto client = recorder_core::api::ApiClient::create("http://127.0.0.1:" + std::to_string(server.port)).value();
    client->target()->set_token("bench-token");
    recorder_core::api::UploadMeta meta{"id", 1, 2, std::nullopt, "linux", "0.1.5"};
    // One small upload first, so that lazily loaded libraries and pools are in the baseline.
    std::ofstream(dir / "small.ogg") << "x";
    (void)client->upload_recording(meta, dir / "small.ogg");

    long baseline = 0;
    long peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        baseline = rss_kib();
        std::atomic<bool> running{true};
        std::atomic<long> highest{baseline};
        std::thread sampler([&] {
            while (running) {
                highest = std::max(highest.load(), rss_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        auto result = client->upload_recording(meta, dir / "big.ogg");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        running = false;
        sampler.join();
        peak = highest;
        if (!result) state.SkipWithError(result.error().display().c_str());
    }
    state.counters["file_MiB"] = static_cast<double>(size >> 20);
    state.counters["rss_base_MiB"] = static_cast<double>(baseline) / 1024.0;
    state.counters["rss_peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["rss_growth_MiB"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["MiB_per_s"] = static_cast<double>(size >> 20) / seconds;
}

BENCHMARK(BM_Upload200MB)->Arg(200)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
