// What meeting detection costs all day: a private X server with 200 top-level windows (one of them a
// browser's Meet call) and a private sound server with 20 recording clients (one of them the browser).
//
//  1. One window scan (the X11 enumeration, naming the processes, the title rules): wall and CPU time, and
//     what it costs the X server.
//  2. Ten minutes of the detector's polls at its cadence (a poll every 2 s), run back to back on a simulated
//     clock, and 300 watcher cycles (its cadence over ten minutes): CPU time, as a share of one core over
//     ten minutes.
//  3. The real thing: the detector and its watcher thread on their real clocks for --seconds (default 60;
//     600 for the full ten minutes), polled every 2 s: the whole process's CPU time over that span, and the X
//     server's beside its idle time over a minute before.
//
//   bench_meeting_signals [--seconds N]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detector/meeting_signals.hpp"
#include "linux/linux_registry_reader.hpp"
#include "linux/proc_process_images.hpp"
#include "linux/pulse_capture_sessions.hpp"
#include "linux/x11_window_enumerator.hpp"
#include "sessions/active_session_users.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "testsupport/xvfb.hpp"
#include "winwindows/window_lister.hpp"

namespace {

namespace fs = std::filesystem;
using namespace recorder_capture_windows;
using namespace std::chrono_literals;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process of ours has used so far (user and system, from /proc/PID/stat); -1 when unknown.
double process_cpu_seconds_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // One line; getline, unlike a stream buffer iterator, turns a read error into a failed stream: a process
    // that ends between the open and the read makes the kernel fail the read with ESRCH.
    std::string stat;
    std::getline(in, stat);
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program copied under `name`, so that its process's image has that name.
fs::path copy_as(const fs::path& program, const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(program, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2, std::atoi(argv[i + 1]));
    }
    testsupport::TempDir dir;
    testsupport::Xvfb xvfb;
    testsupport::PulseDaemon daemon;
    daemon.use_here();
    std::map<std::string, std::string> x_env{{"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()},
                                             {"DISPLAY", xvfb.display()}};

    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    const auto window_client = [&](const std::string& name, std::vector<std::string> args) {
        const fs::path folder = dir / ("x-" + name);
        std::vector<std::string> full{copy_as(X11_TEST_WINDOW, folder, name).string()};
        full.insert(full.end(), args.begin(), args.end());
        children.push_back(std::make_unique<testsupport::ChildProcess>(full, x_env, folder / "log"));
        if (!testsupport::wait_until([&] { return read_text(folder / "log") == "ready\n"; }, 60s)) {
            std::fprintf(stderr, "the window client did not start\n");
            std::exit(1);
        }
    };
    window_client("gedit", {"--count", "199", "Dokument"});
    window_client("chrome", {"Meet \u2013 abc-defg-hij - Google Chrome"});
    auto pulse_env = daemon.client_environment();
    pulse_env["PATH"] = "/usr/bin:/bin";
    for (int i = 0; i < 20; ++i) {
        const std::string name = i == 0 ? "chrome" : "recorder-" + std::to_string(i);
        const fs::path folder = dir / ("pa-" + std::to_string(i));
        children.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{copy_as("/usr/bin/pacat", folder, name).string(), "--record", "--raw", "/dev/null"},
            pulse_env, folder / "log"));
    }
    auto probe = std::make_shared<linux::PulseCaptureSessions>();
    if (!testsupport::wait_until(
            [&] {
                auto listed = probe->default_capture_sessions();
                return listed && listed->size() == 20;
            },
            60s)) {
        std::fprintf(stderr, "the recording clients did not start\n");
        return 1;
    }

    auto processes = std::make_shared<linux::ProcProcessImages>();
    auto enumerator = std::make_shared<linux::X11WindowEnumerator>(xvfb.display());
    winwindows::WindowLister lister(processes->own_pid(), enumerator, processes);

    // 1. One window scan.
    std::printf("windows listed: %zu, Meet windows found: %zu\n", enumerator->enumerate().windows.size(),
                lister.scan().windows.size());
    std::vector<double> wall_ms, cpu_ms;
    const double x_server_before_scans = process_cpu_seconds_of(xvfb.pid());
    for (int i = 0; i < 300; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = thread_cpu_seconds();
        const auto scan = lister.scan();
        cpu_ms.push_back((thread_cpu_seconds() - cpu) * 1e3);
        wall_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (scan.windows.size() != 1) std::fprintf(stderr, "scan %d found %zu Meet windows\n", i, scan.windows.size());
    }
    std::printf("one window scan (200 windows): wall median %.3f ms, p99 %.3f ms; CPU median %.3f ms, p99 %.3f ms\n",
                percentile(wall_ms, 0.5), percentile(wall_ms, 0.99), percentile(cpu_ms, 0.5), percentile(cpu_ms, 0.99));
    std::printf("one window scan: the X server's CPU %.3f ms (mean of 300)\n",
                (process_cpu_seconds_of(xvfb.pid()) - x_server_before_scans) / 300.0 * 1e3);

    // 2. Ten minutes of cadence, back to back.
    {
        auto users = std::make_shared<registry::MicUsers>(registry::MicUsers{{"chrome"}, false});
        struct Fixed final : registry::MicUsersProvider {
            std::shared_ptr<registry::MicUsers> users;
            registry::MicUsers mic_users() const override { return *users; }
        };
        auto fixed = std::make_unique<Fixed>();
        fixed->users = users;
        auto clock = std::make_shared<testsupport::FakeClock>();
        detector::MeetingDetector detector(std::move(fixed),
                                           std::make_unique<winwindows::WindowLister>(processes->own_pid(), enumerator,
                                                                                      processes),
                                           std::make_shared<std::atomic<bool>>(false), clock);
        const double cpu = thread_cpu_seconds();
        for (int poll = 0; poll < 300; ++poll) {
            clock->advance(2s);
            detector.poll();
        }
        const double detector_cpu = thread_cpu_seconds() - cpu;

        const auto own_exe = registry::own_exe_name(processes->own_image_path());
        const double cached_start = thread_cpu_seconds();
        for (int cycle = 0; cycle < 300; ++cycle) sessions::active_session_users(*probe, *processes, own_exe);
        const double cached_cpu = thread_cpu_seconds() - cached_start;
        const double fresh_start = thread_cpu_seconds();
        for (int cycle = 0; cycle < 300; ++cycle) {
            linux::PulseCaptureSessions fresh;  // connects and asks the server every time: the dearest cycle
            sessions::active_session_users(fresh, *processes, own_exe);
        }
        const double fresh_cpu = thread_cpu_seconds() - fresh_start;
        std::printf("10 min of cadence: detector polls (each rescanning, a browser on the microphone) %.3f s CPU "
                    "= %.4f %% of a core\n",
                    detector_cpu, detector_cpu / 600.0 * 100.0);
        std::printf("10 min of cadence: watcher cycles, streams unchanged %.3f s CPU = %.4f %%; every cycle "
                    "reconnecting and listing %.3f s = %.4f %% (this thread only)\n",
                    cached_cpu, cached_cpu / 600.0 * 100.0, fresh_cpu, fresh_cpu / 600.0 * 100.0);
    }

    // The X server's own idle cost with these clients, for comparison with what the scans cost it below.
    {
        const double before = process_cpu_seconds_of(xvfb.pid());
        std::this_thread::sleep_for(60s);
        std::printf("the X server idle for 60 s: %.3f s CPU = %.4f %% of a core\n",
                    process_cpu_seconds_of(xvfb.pid()) - before, (process_cpu_seconds_of(xvfb.pid()) - before) / 60.0 * 100.0);
    }

    // 3. The real thing on real clocks.
    {
        auto assume = std::make_shared<std::atomic<bool>>(false);
        detector::SignalPorts ports{{std::make_shared<linux::LinuxRegistryReader>(),
                                     std::make_shared<linux::PulseCaptureSessions>(), processes,
                                     recorder_core::system_clock(), "PulseAudio"},
                                    enumerator};
        auto detector = detector::start_meeting_detector(registry::WindowsVersion{"", 0, false}, std::move(ports), assume);
        if (!detector) return 1;
        const double cpu = process_cpu_seconds();
        const double x_server_cpu = process_cpu_seconds_of(xvfb.pid());
        const auto start = std::chrono::steady_clock::now();
        int polls = 0, title_and_mic = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(2s);
            const auto signal = (*detector)->poll();
            ++polls;
            if (signal && signal->kind == recorder_core::capture::MeetingSignalKind::TitleAndMic) ++title_and_mic;
        }
        const double used = process_cpu_seconds() - cpu;
        const double x_server_used = process_cpu_seconds_of(xvfb.pid()) - x_server_cpu;
        const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("real run: %d polls in %.0f s (%d TitleAndMic), process CPU %.3f s = %.4f %% of a core\n", polls,
                    span, title_and_mic, used, used / span * 100.0);
        // The X server answers nothing but the scans here, so its time is what they cost it.
        std::printf("real run: the X server's CPU for the scans %.3f s = %.4f %% of a core\n", x_server_used,
                    x_server_used / span * 100.0);
    }
    return 0;
}
