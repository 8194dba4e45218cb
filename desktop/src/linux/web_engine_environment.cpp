#include "linux/web_engine_environment.hpp"

#include <cstdlib>

namespace norvexia_recorder_lib::linux {

namespace {

// Written once before any other thread starts, only read afterwards.
std::vector<std::string>& added_names() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void apply_web_engine_environment() {
    // The window's pages are a few small scripts run now and then and need no JavaScript JIT, whose code and
    // profiling heaps only add to the web process: off, it took about 8 MB less (PSS and USS of the web
    // process, shown and minimized, bench_window_memory).
    // The engine's own allocator returns freed memory from a thread that wakes every few milliseconds for a
    // while after each use: after every tick, in this process and in the web process, about ten wake-ups that
    // keep nothing smaller. With `Malloc=1` the engine allocates through malloc like the rest of the program.
    for (const auto& [name, value] : {std::pair{"JSC_useJIT", "0"}, std::pair{"Malloc", "1"}}) {
        if (std::getenv(name) != nullptr) continue;
        ::setenv(name, value, /*overwrite=*/0);
        added_names().emplace_back(name);
    }
}

std::vector<std::string> added_web_engine_environment() { return added_names(); }

}  // namespace norvexia_recorder_lib::linux
