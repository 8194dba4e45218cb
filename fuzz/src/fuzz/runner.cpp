#include "fuzz/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define NORVEXIA_FUZZ_DEATH_CALLBACK 1
#endif

#include "fuzz/mutator.hpp"

namespace norvexia_fuzz {

namespace {

using Clock = std::chrono::steady_clock;

// The input being run, for the handlers that save it when the process dies.
struct Current {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    char path[4096] = {};
    std::size_t prefix = 0;  // length of "<crashes>/crash-<target>-" in `path`
    std::uint64_t runs = 0;  // inputs run before this one
};
Current current;
std::atomic<bool> saved{false};

// Saves the current input; only calls that are safe in a signal handler.
void save_current() {
    if (saved.exchange(true) || current.prefix == 0) return;
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (std::size_t i = 0; i < current.size; ++i) hash = (hash ^ current.data[i]) * 0x100000001b3ull;
    static const char digits[] = "0123456789abcdef";
    char* p = current.path + current.prefix;
    for (int shift = 60; shift >= 0; shift -= 4) *p++ = digits[(hash >> shift) & 0xF];
    *p = '\0';
    const int fd = ::open(current.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < current.size) {
        const ssize_t n = ::write(fd, current.data + done, current.size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    char count[24];
    char* c = count + sizeof count;
    std::uint64_t runs = current.runs;
    do {
        *--c = static_cast<char>('0' + runs % 10);
        runs /= 10;
    } while (runs != 0);
    static const char after[] = "\nfuzz: crash after ";
    static const char saved_as[] = " inputs; the input is saved as ";
    (void)!::write(2, after, sizeof after - 1);
    (void)!::write(2, c, static_cast<std::size_t>(count + sizeof count - c));
    (void)!::write(2, saved_as, sizeof saved_as - 1);
    (void)!::write(2, current.path, static_cast<std::size_t>(p - current.path));
    (void)!::write(2, "\n", 1);
}

void on_abort(int sig) {
    save_current();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void on_terminate() {
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "fuzz: uncaught exception: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "fuzz: uncaught exception of an unknown type\n");
        }
    }
    save_current();
    std::abort();
}

void install_handlers(const Target& target, const RunOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.crashes, ec);
    const std::string prefix = (options.crashes / fmt::format("crash-{}-", target.name)).string();
    if (prefix.size() + 17 < sizeof current.path) {
        std::copy(prefix.begin(), prefix.end(), current.path);
        current.prefix = prefix.size();
    }
    std::set_terminate(on_terminate);
    struct sigaction action {};
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &action, nullptr);
#ifdef NORVEXIA_FUZZ_DEATH_CALLBACK
    // The sanitizers report and then end the process through their own path.
    __sanitizer_set_death_callback(save_current);
#endif
}

// Ends the process when one input runs longer than the hang limit.
class HangWatch {
public:
    explicit HangWatch(double limit_seconds)
        : limit_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_seconds))),
          thread_([this] { watch(); }) {}
    ~HangWatch() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void started() { started_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    void finished() { started_.store(0, std::memory_order_relaxed); }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
            const auto began = started_.load(std::memory_order_relaxed);
            if (began != 0 && Clock::now() - Clock::time_point(Clock::duration(began)) > limit_) {
                std::fprintf(stderr, "fuzz: one input ran longer than the hang limit\n");
                save_current();
                std::_Exit(3);
            }
        }
    }

    Clock::duration limit_;
    std::atomic<Clock::rep> started_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Bytes> read_corpus(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the same order, and so the same run, everywhere
    std::vector<Bytes> seeds;
    for (const auto& f : files) seeds.push_back(read_file(f));
    if (seeds.empty()) seeds.emplace_back();
    return seeds;
}

}  // namespace

RunSummary fuzz(const Target& target, const RunOptions& options) {
    install_handlers(target, options);
    const Workspace workspace;
    HangWatch hangs(options.hang_seconds);
    const auto seeds = read_corpus(options.corpus);
    constexpr std::size_t kept_limit = 512;
    std::vector<Bytes> pool = seeds;
    Rng rng(options.seed);
    RunSummary summary;
    summary.seeds = seeds.size();

    const auto began = Clock::now();
    const auto run_one = [&](const Bytes& input) {
        current.data = input.data();
        current.size = input.size();
        current.runs = summary.runs;
        hangs.started();
        const bool taken = target.run(input, workspace);
        hangs.finished();
        ++summary.runs;
        return taken;
    };
    for (const auto& seed : seeds) run_one(seed);

    Bytes input;
    while (true) {
        if (options.runs && summary.runs >= *options.runs) break;
        // The clock is asked every 64 inputs: cheap, and still within a few milliseconds of the bound.
        if (options.seconds && (summary.runs & 63) == 0 &&
            std::chrono::duration<double>(Clock::now() - began).count() >= *options.seconds) {
            break;
        }
        // One in four starts from an original seed, so that the pool cannot drift away from real files.
        input = rng.chance(25) ? seeds[rng.below(seeds.size())] : pool[rng.below(pool.size())];
        mutate(input, rng, target.dictionary, pool, target.max_size);
        if (target.ogg_pages && rng.chance(80)) seal_ogg_pages(input);
        if (run_one(input)) {
            if (pool.size() < seeds.size() + kept_limit) {
                pool.push_back(input);
            } else {
                pool[seeds.size() + rng.below(kept_limit)] = input;
            }
            ++summary.kept;
        }
    }
    summary.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    current = {};
    return summary;
}

void replay(const Target& target, const std::vector<std::filesystem::path>& files, const RunOptions& options) {
    install_handlers(target, options);
    current.prefix = 0;  // the inputs are files already
    const Workspace workspace;
    for (const auto& f : files) {
        const Bytes input = read_file(f);
        std::fprintf(stderr, "fuzz: %s: %s\n", f.c_str(), target.run(input, workspace) ? "taken" : "refused");
    }
}

}  // namespace norvexia_fuzz
