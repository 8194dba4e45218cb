// Memory of the running program with its window: starts the real program under its own Xvfb with private
// user folders (onboarded, twenty published recordings in the list), waits for the page, and reports PSS
// and USS of the program and each of its web engine processes and their sum (from /proc/PID/smaps_rollup),
// after a minute idle and then every few minutes while the application's ticks keep coming (every 2 s
// idle), so that a leak shows as growth. Also reports the time from the launch to the first rendered state
// (the page's accent colour on the screen; the shown mode only).
//
//   bench_window_memory [--mode=shown|minimized|both] [--idle=60] [--ticks=1800] [--every=300]
//                       [--program=PATH] [--env=NAME=VALUE]...
//
// Durations in seconds. --program and --env compare another build or an engine setting. The figures mean something only from an optimised build without sanitizers (see
// README).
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "queue/queue_db.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/xvfb.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "cz.halvorsent.norvexia.recorder";

struct Options {
    std::string mode = "both";
    int idle_s = 60;
    int ticks_s = 1800;
    int every_s = 300;
    std::string program = NORVEXIA_PROGRAM;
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
        if (auto v = value("--mode")) o.mode = *v;
        else if (auto v = value("--idle")) o.idle_s = std::stoi(*v);
        else if (auto v = value("--ticks")) o.ticks_s = std::stoi(*v);
        else if (auto v = value("--every")) o.every_s = std::stoi(*v);
        else if (auto v = value("--program")) o.program = *v;
        else if (auto v = value("--env"); v && v->find('=') != std::string::npos)
            o.env[v->substr(0, v->find('='))] = v->substr(v->find('=') + 1);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    long uss_kib = 0;
};

Memory memory_of(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        char key[64] = {};
        long value = 0;
        if (std::sscanf(line.c_str(), "%63s %ld", key, &value) != 2) continue;  // the address range line
        const std::string name = key;
        if (name == "Pss:") m.pss_kib = value;
        if (name == "Private_Clean:" || name == "Private_Dirty:" || name == "Private_Hugetlb:") m.uss_kib += value;
    }
    return m;
}

std::string name_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

void report(const char* when, pid_t root) {
    Memory sum;
    std::string parts;
    for (pid_t pid : process_tree(root)) {
        auto m = memory_of(pid);
        if (m.pss_kib == 0) continue;  // a helper without memory of its own (or gone)
        sum.pss_kib += m.pss_kib;
        sum.uss_kib += m.uss_kib;
        parts += "    " + name_of(pid) + " (" + std::to_string(pid) + "): PSS " + std::to_string(m.pss_kib / 1024) +
                 " MB, USS " + std::to_string(m.uss_kib / 1024) + " MB\n";
    }
    std::printf("  %s: sum PSS %.1f MB, USS %.1f MB\n%s", when, sum.pss_kib / 1024.0, sum.uss_kib / 1024.0,
                parts.c_str());
    std::fflush(stdout);
}

bool file_contains(const fs::path& path, const std::string& text) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Whether the screen shows the page's accent colour (light palette: primary buttons) anywhere.
bool accent_on_screen(Display* display) {
    Window root = DefaultRootWindow(display);
    XImage* image = XGetImage(display, root, 0, 0, 1280, 800, AllPlanes, ZPixmap);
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

void seed(const fs::path& data) {
    fs::create_directories(data);
    auto db = recorder_core::queue::QueueDb::open(data / "queue.sqlite3");
    if (!db) std::exit(1);
    (void)(*db)->set_setting("onboarding_done", "1");
    (void)(*db)->set_setting("server_url", "https://zapisy.example.invalid");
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

int run(const Options& o, bool shown) {
    testsupport::Xvfb xvfb;
    char pattern[] = "/tmp/norvexia-bench-XXXXXX";
    fs::path home = mkdtemp(pattern);
    for (const char* sub : {"home", "data", "state", "cache", "config", "run"}) fs::create_directories(home / sub);
    chmod((home / "run").c_str(), 0700);
    seed(home / "data" / kIdentifier);
    std::map<std::string, std::string> env{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", (home / "home").string()},
        {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()}, {"DISPLAY", xvfb.display()}, {"NO_AT_BRIDGE", "1"},
        {"GDK_BACKEND", "x11"}, {"NORVEXIA_LOG", "debug"}};
    for (const auto& [k, v] : o.env) env[k] = v;
    std::vector<std::string> args{o.program};
    if (!shown) args.push_back("--minimized");
    const auto log = home / "state" / kIdentifier / "logs" / "norvexia-recorder.log";

    std::printf("%s:\n", shown ? "shown" : "minimized");
    const auto launched = Clock::now();
    testsupport::ChildProcess program(args, env, home / "program.out");
    const pid_t pid = program.pid();
    Display* display = XOpenDisplay(xvfb.display().c_str());
    std::optional<double> loaded_s, rendered_s;
    while (Clock::now() - launched < 60s && (!loaded_s || (shown && !rendered_s))) {
        const double t = std::chrono::duration<double>(Clock::now() - launched).count();
        if (!loaded_s && file_contains(log, "stránka norvexia://localhost/index.html načtena")) loaded_s = t;
        if (shown && !rendered_s && display && accent_on_screen(display)) rendered_s = t;
        std::this_thread::sleep_for(10ms);
    }
    if (display) XCloseDisplay(display);
    if (loaded_s) std::printf("  page loaded %.2f s after the launch\n", *loaded_s);
    if (rendered_s) std::printf("  first rendered state %.2f s after the launch\n", *rendered_s);
    if (!loaded_s || (shown && !rendered_s)) std::printf("  the page did not show its state within 60 s\n");
    std::fflush(stdout);

    std::this_thread::sleep_for(std::chrono::seconds(o.idle_s));
    report(("after " + std::to_string(o.idle_s) + " s idle").c_str(), pid);
    for (int done = 0; done < o.ticks_s;) {
        const int step = std::min(o.every_s, o.ticks_s - done);
        std::this_thread::sleep_for(std::chrono::seconds(step));
        done += step;
        report(("after " + std::to_string(done) + " s of ticks").c_str(), pid);
    }
    program.stop(60s);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto o = parse(argc, argv);
    if (o.mode == "shown" || o.mode == "both") run(o, true);
    if (o.mode == "minimized" || o.mode == "both") run(o, false);
    return 0;
}
