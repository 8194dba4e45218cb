// The real capture on a private PulseAudio daemon (1 kHz into the microphone, 440 Hz into the system):
//  cpu [seconds]   CPU time of this process while it records (PulseAudio streams, resampling, mixer, Opus,
//                  Ogg pages to a file) against ffmpeg recording the same two sources into one Ogg/Opus file
//                  at the same time, with each one's threads; raw libopus on the same length for reference;
//  soak [seconds]  a recording while a busy loop runs on every core: dropped samples, samples padded with
//                  silence after the first two seconds, the backlog left in each queue at the end, the largest
//                  misalignment of the channels, and the decoded length against the wall clock. Exits with 1
//                  when any of them misses its mark (no drop, no padding after the start, a backlog of at most
//                  50 ms, within 40 ms);
//  dropout [gap] [after]  a recording whose microphone source is suspended 8 s in for `gap` seconds (6) and
//                  recorded on for `after` seconds (40): the pitch of the microphone's tone and how far apart
//                  the channels are, by bursts played into both sources at once, before the drop-out and
//                  every few seconds after its return.
// Build without sanitizers for meaningful figures (see README); scripts/capture-soak runs the ten-minute soak.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opus/opus.h>

#include "capture/audio_session.hpp"
#include "linux/pulse_audio_host.hpp"
#include "opus/opus_encoder.hpp"
#include "peer/ffmpeg_recorder.hpp"
#include "peer/process_cpu.hpp"
#include "support/ogg_file.hpp"
#include "support/tone_analysis.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace capture = recorder_audio::capture;
namespace mixer = recorder_audio::mixer;

// The capture as the audio session drives it, keeping each run's Mixer for a look at its counters.
class ObservedCapture final : public capture::CaptureBackend {
public:
    explicit ObservedCapture(std::shared_ptr<recorder_capture_windows::wasapi::AudioHost> host)
        : inner_(std::move(host)) {}
    std::expected<capture::CaptureStarted, std::string> start() override {
        auto started = inner_.start();
        if (started) {
            std::lock_guard guard(lock_);
            mixer_ = started->mixer;
        }
        return started;
    }
    void stop() override { inner_.stop(); }
    std::optional<std::string> problem() const override { return inner_.problem(); }
    std::optional<std::string> lost() const override { return inner_.lost(); }
    std::shared_ptr<mixer::Mixer> mixer() const {
        std::lock_guard guard(lock_);
        return mixer_;
    }

private:
    recorder_capture_windows::wasapi::WasapiCapture inner_;
    mutable std::mutex lock_;
    std::shared_ptr<mixer::Mixer> mixer_;
};

// The daemon, its two players and a session on it.
struct Meeting {
    explicit Meeting(double seconds) {
        daemon.use_here();
        const auto mic_wav = daemon.files() / "mic.wav";
        const auto system_wav = daemon.files() / "system.wav";
        testsupport::write_tone_wav(mic_wav, 1000.0, seconds + 30.0, 48000, 2);
        testsupport::write_tone_wav(system_wav, 440.0, seconds + 30.0, 48000, 2);
        microphone.emplace(daemon.play(mic_wav, "micfeed"));
        system.emplace(daemon.play(system_wav, "speakers"));
        auto owned = std::make_unique<ObservedCapture>(std::make_shared<recorder_capture_windows::linux::PulseAudioHost>());
        observed = owned.get();
        session = std::make_unique<capture::AudioSession>(std::move(owned));
    }

    // Ends the segment and decodes it; what fails is told on standard error.
    std::optional<audio_test::Decoded> finish(const std::filesystem::path& segment) {
        if (auto finished = session->finish_segment(); !finished) {
            std::fprintf(stderr, "finish: %s\n", finished.error().display().c_str());
            return std::nullopt;
        }
        auto decoded = audio_test::decode(segment);
        if (!decoded) std::fprintf(stderr, "the segment does not decode\n");
        return decoded;
    }

    testsupport::PulseDaemon daemon;
    std::optional<testsupport::ChildProcess> microphone;
    std::optional<testsupport::ChildProcess> system;
    ObservedCapture* observed = nullptr;
    std::unique_ptr<capture::AudioSession> session;
};

// CPU time of this thread encoding `frames` 20 ms frames of the same two tones with libopus alone; the
// samples are made beforehand (one second, which both tones fill with whole periods), so only the encoding
// is timed.
double raw_opus_cpu_seconds(std::size_t frames) {
    auto encoder = recorder_audio::opus::OpusEncoder::create();
    std::vector<float> second(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        second[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
        second[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    }
    std::vector<unsigned char> packet(4000);
    timespec begin{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = second.data() + (f % 50) * 2 * 960;
        if (opus_encode_float(encoder->state(), frame, 960, packet.data(), 4000) < 0) std::abort();
    }
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - begin.tv_sec) + static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e9;
}

// CPU time of a thread that only wakes every 5 ms, the segment writer's tick, for `seconds`: what the
// wake-ups alone cost on this machine.
double idle_ticks_cpu_seconds(double seconds) {
    double cpu = 0.0;
    std::thread ticker([&] {
        const auto ticks = static_cast<long>(seconds * 200.0);
        for (long i = 0; i < ticks; ++i) std::this_thread::sleep_for(5ms);
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpu = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    });
    ticker.join();
    return cpu;
}

void print_threads(const char* who, const bench_support::ProcessCpu& cpu, double seconds) {
    for (const auto& [name, cost] : cpu.by_thread) {
        if (cost.cpu <= 0.0 && cost.switches == 0) continue;
        std::printf("   %-8s threads named %-16s CPU %.3f s, %5.0f wake-ups/s\n", who, name.c_str(), cost.cpu,
                    static_cast<double>(cost.switches) / seconds);
    }
}

int run_cpu(double seconds) {
    Meeting meeting(seconds);
    testsupport::TempDir dir;
    bench_support::FfmpegRecorder ffmpeg(meeting.daemon, "mic", "speakers", dir / "ffmpeg.ogg");
    if (!ffmpeg.wait_recording(60s)) {
        std::fprintf(stderr, "ffmpeg does not record: %s\n", ffmpeg.log().c_str());
        return 2;
    }
    if (auto started = meeting.session->start_segment(dir / "seg-000.ogg"); !started) {
        std::fprintf(stderr, "start: %s\n", started.error().display().c_str());
        return 2;
    }
    // Both past their start: what is compared is the cost of going on recording, side by side on one daemon
    // and under the same load of the machine.
    std::this_thread::sleep_for(2s);
    const auto program_before = bench_support::process_cpu(getpid());
    const auto peer_before = bench_support::process_cpu(ffmpeg.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto program = bench_support::process_cpu(getpid()).since(program_before);
    const auto peer = bench_support::process_cpu(ffmpeg.pid()).since(peer_before);
    if (auto finished = meeting.session->finish_segment(); !finished) {
        std::fprintf(stderr, "finish: %s\n", finished.error().display().c_str());
        return 2;
    }
    ffmpeg.finish();
    const auto ours = audio_test::decode(dir / "seg-000.ogg");
    const auto theirs = audio_test::decode(dir / "ffmpeg.ogg");
    if (!ours || !theirs) {
        std::fprintf(stderr, "a recording does not decode (ours %d, ffmpeg's %d): %s\n", ours.has_value(),
                     theirs.has_value(), ffmpeg.log().c_str());
        return 2;
    }
    std::printf("== %.0f s recorded side by side from one PulseAudio daemon (decoded: ours %.1f s, ffmpeg's %.1f s)\n",
                seconds, ours->seconds(), theirs->seconds());
    // Both heard the same: 1 kHz on the left, 440 Hz on the right.
    for (const auto& [who, decoded] : {std::pair{"ours", &*ours}, std::pair{"ffmpeg's", &*theirs}}) {
        std::printf("   %-8s tone levels: left 1 kHz %.2f, right 440 Hz %.2f\n", who,
                    audio_test::tone_level(decoded->left, 1000.0), audio_test::tone_level(decoded->right, 440.0));
    }
    std::printf("program's capture: CPU %.3f s; ffmpeg: CPU %.3f s; ratio %.3f (goal <= 1.0)\n", program.total,
                peer.total, program.total / peer.total);
    print_threads("program", program, seconds);
    print_threads("ffmpeg", peer, seconds);
    const double raw = raw_opus_cpu_seconds(static_cast<std::size_t>(seconds * 50.0));
    std::printf("   raw libopus encoding the same length: CPU %.3f s\n", raw);
    const double ticks = idle_ticks_cpu_seconds(10.0) * seconds / 10.0;
    std::printf("   a thread that only wakes every 5 ms (the writer's tick), scaled to %.0f s: CPU %.3f s\n", seconds,
                ticks);
    return 0;
}

// A busy loop on every core, each a child process ended by its pid.
class BusyCores {
public:
    BusyCores() {
        // The cores this program may run on (taskset narrows them), one loop each.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                                : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
        for (int i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Ends with this program, however it ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

int run_soak(double seconds) {
    Meeting meeting(seconds);
    testsupport::TempDir dir;
    const auto segment = dir / "seg-000.ogg";
    BusyCores load;
    std::printf("== soak: %.0f s recording with a busy loop on each of %zu cores\n", seconds, load.count());
    if (auto started = meeting.session->start_segment(segment); !started) {
        std::fprintf(stderr, "start: %s\n", started.error().display().c_str());
        return 2;
    }
    // The segment's frame clock starts as the start returns and stops when the finish is asked for.
    const auto started_at = Steady::now();
    auto m = meeting.observed->mixer();
    mixer::InputCounts mic_at_start, system_at_start;
    bool start_taken = false;
    // Each time padding grows past the start: when, by how much, and how late this loop's own 100 ms sleep
    // ended (a late wake-up shows the whole program was kept off the cores).
    std::uint64_t mic_seen = 0, sys_seen = 0;
    double longest_sleep_ms = 0.0;
    // How late each channel is, by what waits in its queue, and how far apart the two are: looked at every
    // 100 ms, so each figure also carries up to one capture fragment of the pushes' own rhythm.
    double mic_latest_ms = 0.0, sys_latest_ms = 0.0, misaligned_ms = 0.0, misaligned_at = 0.0;
    auto last = Steady::now();
    while (last - started_at < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(100ms);
        const auto now = Steady::now();
        const double slept_ms = std::chrono::duration<double, std::milli>(now - last).count();
        longest_sleep_ms = std::max(longest_sleep_ms, slept_ms);
        last = now;
        const auto mic_now = m->microphone_counts().zero_filled;
        const auto sys_now = m->system_counts().zero_filled;
        const double mic_waiting = static_cast<double>(m->microphone_queued()) / 48.0;
        const double sys_waiting = static_cast<double>(m->system_queued()) / 48.0;
        mic_latest_ms = std::max(mic_latest_ms, mic_waiting);
        sys_latest_ms = std::max(sys_latest_ms, sys_waiting);
        if (std::abs(mic_waiting - sys_waiting) > misaligned_ms) {
            misaligned_ms = std::abs(mic_waiting - sys_waiting);
            misaligned_at = std::chrono::duration<double>(now - started_at).count();
        }
        if (!start_taken && now - started_at >= 2s) {
            mic_at_start = m->microphone_counts();
            system_at_start = m->system_counts();
            start_taken = true;
        } else if (start_taken && (mic_now != mic_seen || sys_now != sys_seen)) {
            std::printf("at %.1f s: padded microphone %+.1f ms, system %+.1f ms; this sleep of 100 ms took %.0f ms\n",
                        std::chrono::duration<double>(now - started_at).count(),
                        static_cast<double>(mic_now - mic_seen) / 48.0, static_cast<double>(sys_now - sys_seen) / 48.0,
                        slept_ms);
        }
        mic_seen = mic_now;
        sys_seen = sys_now;
    }
    std::printf("longest 100 ms sleep of the watching loop: %.0f ms\n", longest_sleep_ms);
    const auto mic = m->microphone_counts();
    const auto sys = m->system_counts();
    // What the finish throws away: the samples still queued when the segment ends.
    const double mic_backlog_ms = static_cast<double>(m->microphone_queued()) / 48.0;
    const double sys_backlog_ms = static_cast<double>(m->system_queued()) / 48.0;
    const double wall = std::chrono::duration<double>(Steady::now() - started_at).count();
    auto decoded = meeting.finish(segment);
    if (!decoded) return 2;
    const double difference_ms = (decoded->seconds() - wall) * 1000.0;
    const auto mic_late = mic.zero_filled - mic_at_start.zero_filled;
    const auto sys_late = sys.zero_filled - system_at_start.zero_filled;
    std::printf("microphone: %llu samples, %llu dropped, %llu padded in the first 2 s, %llu after\n",
                static_cast<unsigned long long>(mic.samples), static_cast<unsigned long long>(mic.dropped),
                static_cast<unsigned long long>(mic_at_start.zero_filled), static_cast<unsigned long long>(mic_late));
    std::printf("system:     %llu samples, %llu dropped, %llu padded in the first 2 s, %llu after\n",
                static_cast<unsigned long long>(sys.samples), static_cast<unsigned long long>(sys.dropped),
                static_cast<unsigned long long>(system_at_start.zero_filled), static_cast<unsigned long long>(sys_late));
    std::printf("backlog left at the end: microphone %.1f ms, system %.1f ms (target at most 50 ms each)\n",
                mic_backlog_ms, sys_backlog_ms);
    std::printf("latest while recording: microphone %.1f ms, system %.1f ms; largest misalignment of the channels "
                "%.1f ms (at %.1f s)\n",
                mic_latest_ms, sys_latest_ms, misaligned_ms, misaligned_at);
    std::printf("decoded %.3f s against %.3f s of wall clock: %+.1f ms (target within 40 ms)\n", decoded->seconds(), wall,
                difference_ms);
    const bool ok = mic.dropped == 0 && sys.dropped == 0 && mic_late == 0 && sys_late == 0 && mic_backlog_ms <= 50.0 &&
                    sys_backlog_ms <= 50.0 && std::abs(difference_ms) <= 40.0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

// Bursts this far apart tell apart channels up to 0.8 s apart.
constexpr double BURST_PERIOD_S = 2.0;

// The microphone's pitch over the 1.4 s from `from_s`, and how much later than the system sound it has the
// burst nearest to `from_s` (none when that burst is not found in both channels).
struct DropoutWindow {
    double pitch_hz = 0.0;
    std::optional<double> late_ms;
};

DropoutWindow dropout_window(const audio_test::Decoded& decoded, const std::vector<audio_test::BurstDelay>& delays,
                             double from_s) {
    DropoutWindow out;
    const auto at = static_cast<std::size_t>(from_s * 48000.0);
    if (at + 65536 <= decoded.left.size()) {
        out.pitch_hz = audio_test::tone_spectrum(std::span<const float>(decoded.left).subspan(at, 65536), 48000.0, 50.0)
                           .frequency;
    }
    for (const auto& burst : delays) {
        if (std::abs(burst.at_s - from_s) <= 0.5 * BURST_PERIOD_S) out.late_ms = burst.delay_s * 1000.0;
    }
    return out;
}

int run_dropout(double gap, double after) {
    constexpr double before = 8.0;
    Meeting meeting(before + gap + after);
    // One player into a sink that feeds both the microphone's sink and the speakers: its bursts reach both
    // sources at the same instant.
    meeting.daemon.load_module("module-combine-sink", {"sink_name=both", "slaves=micfeed,speakers"});
    const auto bursts_wav = meeting.daemon.files() / "bursts.wav";
    testsupport::write_bursts_wav(bursts_wav, 6000.0, before + gap + after + 30.0, BURST_PERIOD_S, 0.05, 48000, 2,
                                  0.3);
    auto bursts = meeting.daemon.play(bursts_wav, "both");
    testsupport::TempDir dir;
    const auto segment = dir / "seg-000.ogg";
    if (auto started = meeting.session->start_segment(segment); !started) {
        std::fprintf(stderr, "start: %s\n", started.error().display().c_str());
        return 2;
    }
    const auto started_at = Steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(before));
    // A gap of 0 records the same without a drop-out, for comparison.
    if (gap > 0.0) meeting.daemon.pactl({"suspend-source", "mic", "1"});
    std::this_thread::sleep_for(std::chrono::duration<double>(gap));
    if (gap > 0.0) meeting.daemon.pactl({"suspend-source", "mic", "0"});
    const double returned = std::chrono::duration<double>(Steady::now() - started_at).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    auto m = meeting.observed->mixer();
    const double mic_ratio = m->microphone_target_ratio();
    const auto mic = m->microphone_counts();
    auto decoded = meeting.finish(segment);
    if (!decoded) return 2;
    const auto delays = audio_test::burst_delays(decoded->right, decoded->left, 6000.0, 0.15, BURST_PERIOD_S);
    std::printf("== microphone suspended %.0f s after the start for %.1f s, back at %.2f s; %.1f s recorded\n", before,
                gap, returned, decoded->seconds());
    std::printf("   microphone: %llu samples padded; ratio at the end %.6f\n",
                static_cast<unsigned long long>(mic.zero_filled), mic_ratio);
    std::printf("   %-22s %14s %22s\n", "window", "1 kHz tone at", "microphone later by");
    auto print = [&](const char* label, double from_s) {
        const auto window = dropout_window(*decoded, delays, from_s);
        char late[32] = "-";
        if (window.late_ms) std::snprintf(late, sizeof late, "%+.0f ms", *window.late_ms);
        std::printf("   %-22s %11.1f Hz %22s\n", label, window.pitch_hz, late);
    };
    print("before, 5 s in", 5.0);
    for (double since = 1.0; since + 1.5 < after; since += since < 3.0 ? 2.0 : 6.0) {
        char label[48];
        std::snprintf(label, sizeof label, "%.0f s after the return", since);
        print(label, returned + since);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "cpu";
    const double seconds = argc > 2 ? std::atof(argv[2]) : (mode == "soak" ? 600.0 : 60.0);
    if (mode == "cpu") return run_cpu(seconds);
    if (mode == "soak") return run_soak(seconds);
    if (mode == "dropout") return run_dropout(argc > 2 ? std::atof(argv[2]) : 6.0, argc > 3 ? std::atof(argv[3]) : 40.0);
    std::fprintf(stderr, "usage: %s cpu|soak [seconds] | dropout [gap] [after]\n", argv[0]);
    return 2;
}
