// What the running program costs while it waits in the tray: starts the real program with --minimized under
// its own Xvfb, its own PulseAudio daemon and fresh user folders (onboarded, paired, twenty published
// recordings in the list), and goes through the day of a tray program:
//   1. minimized: settle, then measure;
//   2. shown (a second launch shows the window, as the tray's "Otevřít" does): the time to the first painted
//      state, settle, measure;
//   3. closed to the tray: memory every 15 s, then measure;
//   4. shown again: the time to the first painted state;
//   5. optionally a long run of ticks with the window shown, memory every few minutes, so a leak shows.
// Each measurement gives, per process of the program's tree (the program, the web engine's processes), PSS
// (/proc/PID/smaps_rollup), CPU in % of one core (time on the CPU of every thread, /proc/.../schedstat) and
// context switches per second, of which the voluntary ones are the thread's own wake-ups (the others are
// preemptions, which a loaded machine adds); also per thread name, so that the figures say which thread
// woke.
//
// Several --program options run those programs side by side in one run, each on its own display, daemon and
// folders, so that a before/after comparison sees the same load on the machine.
//
//   bench_window_memory [--program=PATH]... [--settle=30] [--measure=60] [--after-close=180] [--ticks=0]
//                       [--every=300] [--env=NAME=VALUE]...
//
// Durations in seconds. The figures mean something only from an optimised build without sanitizers (see
// README). With short durations it only shows that it works.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "queue/queue_db.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "token/device_token_store.hpp"
#include "token/sodium_token_protector.hpp"
#include "testsupport/xvfb.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "cz.halvorsent.norvexia.recorder";

struct Options {
    std::vector<std::string> programs;
    int settle_s = 30;
    int measure_s = 60;
    int after_close_s = 180;
    int ticks_s = 0;
    int every_s = 300;
    std::map<std::string, std::string> env;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* key) -> std::optional<std::string> {
            std::string prefix = std::string(key) + "=";
            if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("--program")) o.programs.push_back(*v);
        else if (auto v = value("--settle")) o.settle_s = std::stoi(*v);
        else if (auto v = value("--measure")) o.measure_s = std::stoi(*v);
        else if (auto v = value("--after-close")) o.after_close_s = std::stoi(*v);
        else if (auto v = value("--ticks")) o.ticks_s = std::stoi(*v);
        else if (auto v = value("--every")) o.every_s = std::stoi(*v);
        else if (auto v = value("--env"); v && v->find('=') != std::string::npos)
            o.env[v->substr(0, v->find('='))] = v->substr(v->find('=') + 1);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.programs.empty()) o.programs.push_back(NORVEXIA_PROGRAM);
    return o;
}

std::string read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_line(entry.path() / "stat");
        auto paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// The program and every process below it (the web engine's processes, possibly under a sandbox helper).
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (pid_t child : children_of(all[i])) all.push_back(child);
    }
    return all;
}

struct Memory {
    long pss_kib = 0;
    long uss_kib = 0;  // private pages: what the process alone holds, whoever else maps its libraries
    // Private pages it wrote (heaps, stacks): unlike the libraries' code, which is counted in PSS and USS
    // while mapped but can be read again from the file, these are what the process really holds.
    long dirty_kib = 0;
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        long value = 0;
        if (std::sscanf(line.c_str(), "Pss: %ld", &value) == 1) m.pss_kib = value;
        if (std::sscanf(line.c_str(), "Private_Clean: %ld", &value) == 1) m.uss_kib += value;
        if (std::sscanf(line.c_str(), "Private_Dirty: %ld", &value) == 1) {
            m.uss_kib += value;
            m.dirty_kib = value;
        }
    }
    return m;
}

struct ThreadSample {
    std::string name;
    long long switches = 0;
    long long voluntary = 0;  // the thread went to sleep: each is a later wake-up
    long long cpu_ns = 0;
};

struct ProcessSample {
    std::string name;
    Memory memory;
    std::map<pid_t, ThreadSample> threads;
};

using TreeSample = std::map<pid_t, ProcessSample>;

TreeSample sample_tree(pid_t root) {
    TreeSample tree;
    for (pid_t pid : process_tree(root)) {
        ProcessSample process;
        const fs::path dir = "/proc/" + std::to_string(pid);
        process.name = read_line(dir / "comm");
        process.memory = memory_of(pid);
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
            ThreadSample thread;
            thread.name = read_line(task.path() / "comm");
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                long long n = 0;
                if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &n) == 1) {
                    thread.switches += n;
                    thread.voluntary += n;
                }
                if (std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %lld", &n) == 1) thread.switches += n;
            }
            std::istringstream(read_line(task.path() / "schedstat")) >> thread.cpu_ns;
            process.threads[std::stoi(task.path().filename().string())] = thread;
        }
        if (!process.name.empty()) tree[pid] = std::move(process);
    }
    return tree;
}

// The costs between two samples of one tree, in the shape the report prints.
std::string costs(const TreeSample& before, const TreeSample& after, double seconds) {
    std::string out;
    double tree_cpu = 0;
    Memory tree;
    for (const auto& [pid, process] : after) {
        const auto earlier = before.find(pid);
        long long cpu_ns = 0;
        long long switches = 0;
        long long voluntary = 0;
        struct Named {
            int threads = 0;
            long long switches = 0;
            long long voluntary = 0;
            long long cpu_ns = 0;
        };
        std::map<std::string, Named> by_name;
        for (const auto& [tid, thread] : process.threads) {
            const ThreadSample* was = nullptr;
            if (earlier != before.end()) {
                auto t = earlier->second.threads.find(tid);
                if (t != earlier->second.threads.end()) was = &t->second;
            }
            const long long d_cpu = thread.cpu_ns - (was ? was->cpu_ns : 0);
            const long long d_sw = thread.switches - (was ? was->switches : 0);
            const long long d_vol = thread.voluntary - (was ? was->voluntary : 0);
            cpu_ns += d_cpu;
            switches += d_sw;
            voluntary += d_vol;
            auto& named = by_name[thread.name];
            named.threads += 1;
            named.switches += d_sw;
            named.voluntary += d_vol;
            named.cpu_ns += d_cpu;
        }
        const double cpu = 100.0 * static_cast<double>(cpu_ns) / (seconds * 1e9);
        tree_cpu += cpu;
        tree.pss_kib += process.memory.pss_kib;
        tree.uss_kib += process.memory.uss_kib;
        tree.dirty_kib += process.memory.dirty_kib;
        char line[256];
        std::snprintf(line, sizeof line,
                      "    %-16s PSS %6.1f MB  USS %6.1f MB  dirty %6.1f MB  CPU %6.3f %%  %6.2f switches/s, %6.2f "
                      "voluntary  (%zu threads)\n",
                      process.name.c_str(), process.memory.pss_kib / 1024.0, process.memory.uss_kib / 1024.0,
                      process.memory.dirty_kib / 1024.0, cpu, static_cast<double>(switches) / seconds,
                      static_cast<double>(voluntary) / seconds, process.threads.size());
        out += line;
        for (const auto& [name, named] : by_name) {
            if (named.switches == 0) continue;
            std::snprintf(line, sizeof line, "        %-16s x%-2d %6.2f switches/s, %6.2f voluntary, CPU %6.3f %%\n",
                          name.c_str(), named.threads, static_cast<double>(named.switches) / seconds,
                          static_cast<double>(named.voluntary) / seconds,
                          100.0 * static_cast<double>(named.cpu_ns) / (seconds * 1e9));
            out += line;
        }
    }
    char line[128];
    std::snprintf(line, sizeof line, "    whole tree: PSS %.1f MB, USS %.1f MB, dirty %.1f MB, CPU %.3f %% of a core\n",
                  tree.pss_kib / 1024.0, tree.uss_kib / 1024.0, tree.dirty_kib / 1024.0, tree_cpu);
    return line + out;
}

Memory tree_memory(pid_t root) {
    Memory sum;
    for (pid_t pid : process_tree(root)) {
        const auto m = memory_of(pid);
        sum.pss_kib += m.pss_kib;
        sum.uss_kib += m.uss_kib;
        sum.dirty_kib += m.dirty_kib;
    }
    return sum;
}

std::string tree_names(pid_t root) {
    std::string names;
    for (pid_t pid : process_tree(root)) {
        if (pid == root) continue;
        names += (names.empty() ? "" : ", ") + read_line("/proc/" + std::to_string(pid) + "/comm");
    }
    return names.empty() ? "no web engine process" : names;
}

// Whether the screen shows the page's accent colour (light palette: primary buttons) anywhere.
bool accent_on_screen(Display* display) {
    ::Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool found = false;
    for (int y = 0; y < image->height && !found; y += 2) {
        for (int x = 0; x < image->width; x += 2) {
            unsigned long p = XGetPixel(image, x, y);
            if (((p >> 16) & 0xff) == 0x2f && ((p >> 8) & 0xff) == 0x6f && (p & 0xff) == 0xeb) {
                found = true;
                break;
            }
        }
    }
    XDestroyImage(image);
    return found;
}

// Asks the program's shown top-level window to close, as its close button does.
bool close_window(Display* display) {
    ::Window root = DefaultRootWindow(display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    bool sent = false;
    for (unsigned int i = 0; i < count && !sent; ++i) {
        XWindowAttributes attributes{};
        char* name = nullptr;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (XFetchName(display, children[i], &name) && name && std::strcmp(name, "Norvexia Recorder") == 0) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            XFlush(display);
            sent = true;
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return sent;
}

// An onboarded user, paired the way a finished pairing leaves it, with a list of published recordings.
void seed(const fs::path& data, const fs::path& config) {
    fs::create_directories(data);
    auto db = recorder_core::queue::QueueDb::open(data / "queue.sqlite3");
    if (!db) std::exit(1);
    (void)(*db)->set_setting("onboarding_done", "1");
    const std::string server = "https://zapisy.example.invalid";
    (void)(*db)->set_setting("server_url", server);
    auto protector = norvexia_recorder_lib::token::SodiumTokenProtector::open(config);
    if (!protector || !norvexia_recorder_lib::token::store_device_token(**db, **protector, "bench-token", server)) {
        std::fprintf(stderr, "the bench user could not be paired\n");
        std::exit(1);
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "bench-" + std::to_string(i);
        (void)(*db)->lock()->execute(
            "INSERT INTO recordings(id, started_at_ms, duration_ms, title_hint, file_path, file_size, state, "
            "server_id, web_url, upload_attempts, next_attempt_at, last_error, uploaded_at, published_at, created_at) "
            "VALUES (?1, ?2, 1830000, ?3, NULL, 3565158, 'published', ?4, ?5, 0, 0, NULL, ?6, ?6, ?6)",
            {id, std::int64_t{(now - i * 3600) * 1000}, "Porada týmu č. " + std::to_string(i), "srv-" + std::to_string(i),
             "https://zapisy.example.invalid/m/" + std::to_string(i), std::int64_t{now - i * 3600}});
    }
}

// One program under test with its own display, sound server and folders.
class Subject {
public:
    Subject(std::string program, const Options& o, std::mutex& print_mutex)
        : program_(std::move(program)), o_(o), print_mutex_(print_mutex) {
        char pattern[] = "/tmp/norvexia-bench-XXXXXX";
        home_ = mkdtemp(pattern);
        for (const char* sub : {"home", "data", "state", "cache", "config", "run"}) fs::create_directories(home_ / sub);
        chmod((home_ / "run").c_str(), 0700);
        seed(home_ / "data" / kIdentifier, home_ / "config" / kIdentifier);
        env_ = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", (home_ / "home").string()},
                {"XDG_DATA_HOME", (home_ / "data").string()}, {"XDG_STATE_HOME", (home_ / "state").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()}, {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_RUNTIME_DIR", (home_ / "run").string()}, {"DISPLAY", xvfb_.display()}, {"NO_AT_BRIDGE", "1"},
                {"GDK_BACKEND", "x11"}, {"PULSE_SERVER", pulse_.server()}, {"NORVEXIA_LOG", "debug"},
                // A sanitizer build (the suite's check) would spend seconds on its leak report at every exit.
                {"ASAN_OPTIONS", "detect_leaks=0"}};
        for (const auto& [k, v] : o.env) env_[k] = v;
        display_ = XOpenDisplay(xvfb_.display().c_str());
    }
    ~Subject() {
        if (program_process_) program_process_->stop(60s);
        if (display_) XCloseDisplay(display_);
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    void run() {
        say("started with --minimized");
        program_process_ = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{program_, "--minimized"}, env_, home_ / "program.out");
        pid_ = program_process_->pid();
        measure("minimized");

        show("shown");
        measure("shown");

        if (!display_ || !close_window(display_)) fail("the window could not be closed");
        const auto closed = Clock::now();
        for (int waited = 0; waited < o_.after_close_s; waited += 15) {
            std::this_thread::sleep_for(std::chrono::seconds(std::min(15, o_.after_close_s - waited)));
            const double t = std::chrono::duration<double>(Clock::now() - closed).count();
            const auto m = tree_memory(pid_);
            say(fmt("closed to the tray %3.0f s: whole tree PSS %.1f MB, USS %.1f MB, dirty %.1f MB (%s)", t,
                    m.pss_kib / 1024.0, m.uss_kib / 1024.0, m.dirty_kib / 1024.0, tree_names(pid_).c_str()));
        }
        measure("closed to the tray");

        show("shown again");
        for (int done = 0; done < o_.ticks_s;) {
            const int step = std::min(o_.every_s, o_.ticks_s - done);
            std::this_thread::sleep_for(std::chrono::seconds(step));
            done += step;
            const auto m = tree_memory(pid_);
            say(fmt("shown, after %d s of ticks: whole tree PSS %.1f MB, USS %.1f MB, dirty %.1f MB", done,
                    m.pss_kib / 1024.0, m.uss_kib / 1024.0, m.dirty_kib / 1024.0));
        }
        // What the window did with its page, as the program logged it.
        std::ifstream log(home_ / "state" / kIdentifier / "logs" / "norvexia-recorder.log");
        std::string window_log;
        for (std::string line; std::getline(log, line);) {
            if (line.find("okno main") != std::string::npos) window_log += "    " + line + "\n";
        }
        say("the window's log:\n" + window_log);
    }

    template <class... Args> static std::string fmt(const char* format, Args... args) {
        char line[512];
        std::snprintf(line, sizeof line, format, args...);
        return line;
    }

    // Whether everything the run went through worked (not whether the figures are good).
    bool ok() const { return ok_; }

private:
    void fail(const std::string& text) {
        ok_ = false;
        say(text);
    }

    void say(const std::string& text) {
        std::lock_guard lock(print_mutex_);
        std::printf("[%s] %s\n", program_.c_str(), text.c_str());
        std::fflush(stdout);
    }

    void measure(const char* what) {
        std::this_thread::sleep_for(std::chrono::seconds(o_.settle_s));
        const auto before = sample_tree(pid_);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(o_.measure_s));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto after = sample_tree(pid_);
        if (!program_process_->running()) fail(fmt("the program ended during \"%s\"", what));
        say(fmt("%s, after %d s settling, over %.0f s:\n", what, o_.settle_s, seconds) +
            costs(before, after, seconds));
    }

    // Shows the window the way the tray's "Otevřít" does (a second launch calls the same code, after its
    // own short start) and waits for the page's first painted state.
    void show(const char* what) {
        const auto launched = Clock::now();
        testsupport::ChildProcess second({program_}, env_, home_ / "second.out");
        std::optional<double> painted, handed_over;
        while (Clock::now() - launched < 30s) {
            const double t = std::chrono::duration<double>(Clock::now() - launched).count();
            // The running program answers the launch just before it shows the window.
            if (!handed_over && !second.running()) handed_over = t;
            if (display_ && accent_on_screen(display_)) {
                painted = t;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        second.stop(10s);
        if (!painted) {
            fail(fmt("%s: no painted state within 30 s", what));
        } else if (handed_over) {
            say(fmt("%s: first painted state %.2f s after the window was asked to show (%.2f s after the second "
                    "launch)", what, *painted - *handed_over, *painted));
        } else {
            say(fmt("%s: first painted state %.2f s after the second launch, which had not ended yet", what, *painted));
        }
    }

    std::string program_;
    const Options& o_;
    std::mutex& print_mutex_;
    testsupport::Xvfb xvfb_;
    testsupport::PulseDaemon pulse_;
    fs::path home_;
    std::map<std::string, std::string> env_;
    Display* display_ = nullptr;
    std::unique_ptr<testsupport::ChildProcess> program_process_;
    pid_t pid_ = -1;
    bool ok_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    const auto o = parse(argc, argv);
    std::mutex print_mutex;
    std::vector<std::unique_ptr<Subject>> subjects;
    for (const auto& program : o.programs) subjects.push_back(std::make_unique<Subject>(program, o, print_mutex));
    std::vector<std::thread> runs;
    for (auto& subject : subjects) runs.emplace_back([&subject] { subject->run(); });
    for (auto& run : runs) run.join();
    bool ok = true;
    for (const auto& subject : subjects) ok = ok && subject->ok();
    return ok ? 0 : 1;
}
