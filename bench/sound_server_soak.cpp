// A long recording through the program's recorder and capture on a private PulseAudio daemon while the sound
// server is restarted and the default output switched on a schedule; the recording is kept going the way the
// program's watchdog keeps it (a lost segment is closed and the next one opened as soon as the server answers
// again). The microphone hears 1 kHz, the speakers play 440 Hz and the headphones 660 Hz. Afterwards the joined
// recording is decoded and the run reported: each gap between segments (expected only at the restarts), the
// padding the writer put in outside the gaps, drops, the backlog each channel left at the end, the largest
// misalignment of the channels, and which tone each channel carries between the events.
//
// Usage: bench_sound_server_soak [seconds] [restart every s] [switch every s]   (default 3600 600 300)
// At each multiple of the switch period the server is restarted when that time is also a multiple of the
// restart period, otherwise the default output switches between the speakers and the headphones. Exits with 1
// when a gap comes anywhere but at a restart, a sample is dropped, or a channel carries the wrong sound;
// padding, backlog and misalignment are reported against their goals. scripts/sound-server-soak runs it.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_session.hpp"
#include "linux/pulse_audio_host.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder.hpp"
#include "support/ogg_file.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/temp_dir.hpp"
#include "wasapi/wasapi_capture.hpp"
#include "watchdog/watchdog_logic.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace capture = recorder_audio::capture;
namespace mixer = recorder_audio::mixer;

constexpr double MICROPHONE_TONE = 1000.0;
constexpr double SPEAKERS_TONE = 440.0;
constexpr double HEADPHONES_TONE = 660.0;
// The start of every segment pads until the sources deliver: not counted against the run.
constexpr double SEGMENT_START_S = 2.0;
// Goals the run is reported against (not failed on).
constexpr double BACKLOG_GOAL_MS = 50.0;

double seconds_between(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One capture run, that is one segment of the recording.
struct Run {
    Steady::time_point started;
    std::optional<Steady::time_point> stopped;
    std::shared_ptr<mixer::Mixer> mixer;
};

// The program's capture, noting when each run started and stopped and keeping its Mixer.
class ObservedCapture final : public capture::CaptureBackend {
public:
    explicit ObservedCapture(std::shared_ptr<recorder_capture_windows::wasapi::AudioHost> host) : inner_(std::move(host)) {}

    std::expected<capture::CaptureStarted, std::string> start() override {
        auto started = inner_.start();
        std::lock_guard guard(lock_);
        if (started) {
            runs_.push_back({Steady::now(), std::nullopt, started->mixer});
        } else {
            ++failed_starts_;
        }
        return started;
    }
    void stop() override {
        inner_.stop();
        std::lock_guard guard(lock_);
        if (!runs_.empty() && !runs_.back().stopped) runs_.back().stopped = Steady::now();
    }
    std::optional<std::string> problem() const override { return inner_.problem(); }
    std::optional<std::string> lost() const override { return inner_.lost(); }

    std::vector<Run> runs() const {
        std::lock_guard guard(lock_);
        return runs_;
    }
    int failed_starts() const {
        std::lock_guard guard(lock_);
        return failed_starts_;
    }

private:
    recorder_capture_windows::wasapi::WasapiCapture inner_;
    mutable std::mutex lock_;
    std::vector<Run> runs_;
    int failed_starts_ = 0;
};

// The daemon with its two outputs and the three players; a restart brings all of it back.
class SoundWorld {
public:
    explicit SoundWorld(double player_seconds) {
        daemon_.use_here();
        // Mono at 16 kHz: an hour of tone stays small, and the server converts it to the sinks' rate.
        for (double tone : {MICROPHONE_TONE, SPEAKERS_TONE, HEADPHONES_TONE}) {
            testsupport::write_tone_wav(wav(tone), tone, player_seconds, 16000, 1);
        }
        bring_up();
    }

    // Stops the server as a desktop restarting it would, starts it again and plays again.
    void restart() {
        players_.clear();
        daemon_.restart();
        bring_up();
    }
    void set_default_output(const std::string& sink) { daemon_.set_default_sink(sink); }

private:
    std::filesystem::path wav(double tone) const {
        return daemon_.files() / (std::to_string(static_cast<int>(tone)) + ".wav");
    }
    void bring_up() {
        daemon_.add_null_sink("headphones");
        players_.push_back(daemon_.play(wav(MICROPHONE_TONE), "micfeed"));
        players_.push_back(daemon_.play(wav(SPEAKERS_TONE), "speakers"));
        players_.push_back(daemon_.play(wav(HEADPHONES_TONE), "headphones"));
    }

    testsupport::PulseDaemon daemon_;
    std::vector<testsupport::ChildProcess> players_;
};

// What happened when, in seconds since the recording started.
struct Event {
    double at = 0.0;
    bool restart = false;
    // The default output from this event on.
    std::string output;
};

struct Padding {
    double at = 0.0;
    double microphone_ms = 0.0;
    double system_ms = 0.0;
};

// Watches the queues of the run in progress every 100 ms: padding outside the start of a segment and
// outside the end of a segment that lost its server, and how far apart the channels' queues are.
class QueueWatch {
public:
    void look(const Run& run, double now_s, double run_started_s, bool run_dying) {
        if (run.mixer != mixer_) {
            mixer_ = run.mixer;
            mic_seen_ = sys_seen_ = 0;
        }
        const auto mic = mixer_->microphone_counts().zero_filled;
        const auto sys = mixer_->system_counts().zero_filled;
        const double mic_ms = static_cast<double>(mic - mic_seen_) / 48.0;
        const double sys_ms = static_cast<double>(sys - sys_seen_) / 48.0;
        mic_seen_ = mic;
        sys_seen_ = sys;
        const bool starting = now_s - run_started_s < SEGMENT_START_S;
        if (starting) {
            start_padding_ms_ += mic_ms + sys_ms;
            return;
        }
        if (run_dying) {
            tail_padding_ms_ += mic_ms + sys_ms;
            return;
        }
        if (mic_ms > 0.0 || sys_ms > 0.0) padding_.push_back({now_s, mic_ms, sys_ms});
        const double mic_waiting = static_cast<double>(mixer_->microphone_queued()) / 48.0;
        const double sys_waiting = static_cast<double>(mixer_->system_queued()) / 48.0;
        if (std::abs(mic_waiting - sys_waiting) > misaligned_ms_) {
            misaligned_ms_ = std::abs(mic_waiting - sys_waiting);
            misaligned_at_ = now_s;
        }
        latest_mic_ms_ = std::max(latest_mic_ms_, mic_waiting);
        latest_sys_ms_ = std::max(latest_sys_ms_, sys_waiting);
    }

    const std::vector<Padding>& padding() const { return padding_; }
    double start_padding_ms() const { return start_padding_ms_; }
    double tail_padding_ms() const { return tail_padding_ms_; }
    double misaligned_ms() const { return misaligned_ms_; }
    double misaligned_at() const { return misaligned_at_; }
    double latest_mic_ms() const { return latest_mic_ms_; }
    double latest_sys_ms() const { return latest_sys_ms_; }

private:
    std::shared_ptr<mixer::Mixer> mixer_;
    std::uint64_t mic_seen_ = 0, sys_seen_ = 0;
    std::vector<Padding> padding_;
    double start_padding_ms_ = 0.0, tail_padding_ms_ = 0.0;
    double misaligned_ms_ = 0.0, misaligned_at_ = 0.0;
    double latest_mic_ms_ = 0.0, latest_sys_ms_ = 0.0;
};

// Where a moment of the recording (seconds since it started) lies in the joined file; none inside a gap.
std::optional<double> file_time(const std::vector<Run>& runs, Steady::time_point began, double at_s) {
    double before = 0.0;
    for (const Run& run : runs) {
        const double from = seconds_between(began, run.started);
        const double to = run.stopped ? seconds_between(began, *run.stopped) : from;
        if (at_s >= from && at_s <= to) return before + (at_s - from);
        before += to - from;
    }
    return std::nullopt;
}

double tone_in(const std::vector<float>& channel, double from_s, double to_s, double frequency) {
    const auto from = std::min(channel.size(), static_cast<std::size_t>(from_s * 48000));
    const auto to = std::min(channel.size(), static_cast<std::size_t>(to_s * 48000));
    return audio_test::tone_level(std::span<const float>(channel).subspan(from, to - from), frequency);
}

int run_soak(double seconds, double restart_every, double switch_every) {
    std::vector<Event> schedule;
    for (int k = 1; k * switch_every < seconds; ++k) {
        const double at = k * switch_every;
        const bool restart = restart_every > 0 && std::fmod(at, restart_every) < 1e-6;
        schedule.push_back({at, restart, ""});
    }
    const double player_seconds =
        (restart_every > 0 ? std::min(seconds, restart_every) : seconds) + 120.0;

    SoundWorld world(player_seconds);
    testsupport::TempDir dir;
    auto db = recorder_core::queue::QueueDb::open(dir / "queue.sqlite3");
    if (!db) {
        std::fprintf(stderr, "queue: %s\n", db.error().display().c_str());
        return 2;
    }
    auto owned = std::make_unique<ObservedCapture>(std::make_shared<recorder_capture_windows::linux::PulseAudioHost>());
    ObservedCapture& observed = *owned;
    std::mutex recorder_lock;
    recorder_core::recorder::Recorder recorder(dir.path(), *db,
                                               std::make_unique<capture::AudioSession>(std::move(owned)), nullptr);
    std::printf("== %.0f s recording; the server restarted every %.0f s, the default output switched every %.0f s\n",
                seconds, restart_every, switch_every);
    std::fflush(stdout);
    {
        std::lock_guard guard(recorder_lock);
        if (auto started = recorder.start(std::nullopt); !started) {
            std::fprintf(stderr, "start: %s\n", started.error().display().c_str());
            return 2;
        }
    }
    const auto began = Steady::now();
    auto now_s = [&] { return seconds_between(began, Steady::now()); };

    // The recording is watched on a thread of its own, as the program's watchdog watches it; the events
    // happen on this one, which must outlive the daemon and the players it starts (they end with the thread
    // that started them).
    std::atomic<bool> finished{false};
    std::atomic<double> last_restart_s{-1.0};
    QueueWatch watch;
    std::string last_refusal;
    std::thread watchdog([&] {
        namespace wd = norvexia_recorder_lib::watchdog;
        bool pending = false;
        for (long tick = 0; !finished.load(); ++tick) {
            std::this_thread::sleep_for(100ms);
            const double at = now_s();
            const auto runs = observed.runs();
            if (!runs.empty() && !runs.back().stopped) {
                const double run_started = seconds_between(began, runs.back().started);
                watch.look(runs.back(), at, run_started, run_started < last_restart_s.load());
            }
            // The program's watchdog looks every 500 ms.
            if (tick % 5 != 4) continue;
            bool failed = false;
            {
                std::lock_guard guard(recorder_lock);
                failed = recorder.snapshot().state == "recording" && recorder.writer_failed();
            }
            auto note = [&](const wd::ResumeOutcome& outcome) {
                if (const auto* refused = std::get_if<wd::ResumeFailed>(&outcome)) last_refusal = refused->text;
                return std::holds_alternative<wd::ResumeFailed>(outcome);
            };
            if (pending) {
                pending = note(wd::retry_resume(recorder_lock, recorder));
            } else if (failed) {
                pending = note(wd::restart_segment(recorder_lock, recorder));
            }
        }
    });

    std::string output = "speakers";
    std::vector<Event> happened{{0.0, false, output}};
    for (Event event : schedule) {
        std::this_thread::sleep_until(began + std::chrono::duration_cast<Steady::duration>(
                                                  std::chrono::duration<double>(event.at)));
        event.at = now_s();
        if (event.restart) {
            last_restart_s.store(event.at);
            world.restart();
            output = "speakers";
        } else {
            output = output == "speakers" ? "headphones" : "speakers";
            world.set_default_output(output);
        }
        event.output = output;
        happened.push_back(event);
        std::printf("at %.1f s: %s\n", event.at,
                    event.restart ? "the sound server restarted" : ("the default output is now " + output).c_str());
        std::fflush(stdout);
    }
    std::this_thread::sleep_until(began + std::chrono::duration_cast<Steady::duration>(
                                              std::chrono::duration<double>(seconds)));
    finished.store(true);
    watchdog.join();

    const auto runs = observed.runs();
    double mic_backlog_ms = -1.0, sys_backlog_ms = -1.0;
    if (!runs.empty() && !runs.back().stopped) {
        mic_backlog_ms = static_cast<double>(runs.back().mixer->microphone_queued()) / 48.0;
        sys_backlog_ms = static_cast<double>(runs.back().mixer->system_queued()) / 48.0;
    }
    std::uint64_t mic_dropped = 0, sys_dropped = 0;
    for (const Run& run : runs) {
        mic_dropped += run.mixer->microphone_counts().dropped;
        sys_dropped += run.mixer->system_counts().dropped;
    }
    std::optional<recorder_core::queue::Recording> row;
    {
        std::lock_guard guard(recorder_lock);
        auto stopped = recorder.stop();
        if (!stopped) {
            std::fprintf(stderr, "stop: %s\n", stopped.error().display().c_str());
            return 2;
        }
        row = *stopped;
    }
    const auto all_runs = observed.runs();
    bool ok = true;

    // Gaps: every change of segment, and the restart it belongs to.
    std::printf("segments: %zu, capture starts refused while the server was away: %d%s%s\n", all_runs.size(),
                observed.failed_starts(), last_refusal.empty() ? "" : ", the last with: ", last_refusal.c_str());
    std::size_t restarts = 0;
    for (const Event& e : happened) restarts += e.restart ? 1 : 0;
    for (std::size_t i = 1; i < all_runs.size(); ++i) {
        const double closed = seconds_between(began, all_runs[i - 1].stopped.value_or(all_runs[i].started));
        const double opened = seconds_between(began, all_runs[i].started);
        const auto restart = std::find_if(happened.begin(), happened.end(), [&](const Event& e) {
            return e.restart && e.at <= closed + 0.1 && closed - e.at < 30.0;
        });
        const bool expected = restart != happened.end();
        std::printf("gap at %.1f s: %.0f ms without a segment (%s)\n", closed, (opened - closed) * 1000.0,
                    expected ? ("the restart at " + std::to_string(static_cast<int>(restart->at)) + " s").c_str()
                             : "no restart: UNEXPECTED");
        ok = ok && expected;
    }
    if (all_runs.size() != restarts + 1) {
        std::printf("expected one gap per restart (%zu), found %zu\n", restarts, all_runs.size() - 1);
        ok = false;
    }
    std::printf("padding at segment starts (first %.0f s of each): %.0f ms; at segment ends after the server went "
                "away: %.0f ms\n",
                SEGMENT_START_S, watch.start_padding_ms(), watch.tail_padding_ms());
    // Padding seen on ticks less than a second apart is one stretch.
    double outside_mic = 0.0, outside_sys = 0.0;
    const auto& padding = watch.padding();
    for (std::size_t i = 0; i < padding.size();) {
        std::size_t j = i;
        Padding stretch{padding[i].at, 0.0, 0.0};
        for (; j < padding.size() && padding[j].at - (j > i ? padding[j - 1].at : padding[i].at) < 1.0; ++j) {
            stretch.microphone_ms += padding[j].microphone_ms;
            stretch.system_ms += padding[j].system_ms;
        }
        std::printf("padding outside the gaps, %.1f-%.1f s: microphone %.1f ms, system %.1f ms\n", stretch.at,
                    padding[j - 1].at, stretch.microphone_ms, stretch.system_ms);
        outside_mic += stretch.microphone_ms;
        outside_sys += stretch.system_ms;
        i = j;
    }
    std::printf("padding outside the gaps in all: microphone %.1f ms, system %.1f ms (goal 0)\n", outside_mic,
                outside_sys);
    std::printf("dropped: microphone %llu, system %llu samples\n", static_cast<unsigned long long>(mic_dropped),
                static_cast<unsigned long long>(sys_dropped));
    ok = ok && mic_dropped == 0 && sys_dropped == 0;
    std::printf("backlog left at the end: microphone %.1f ms, system %.1f ms (goal at most %.0f ms each)\n",
                mic_backlog_ms, sys_backlog_ms, BACKLOG_GOAL_MS);
    std::printf("largest queue while recording: microphone %.1f ms, system %.1f ms; largest misalignment of the "
                "channels %.1f ms at %.1f s\n",
                watch.latest_mic_ms(), watch.latest_sys_ms(), watch.misaligned_ms(), watch.misaligned_at());

    // The sound between the events: the microphone's tone on the left, the default output's on the right.
    if (!row->file_path) {
        std::printf("the recording has no file\n");
        return 1;
    }
    auto decoded = audio_test::decode(*row->file_path);
    if (!decoded) {
        std::printf("the recording does not decode\n");
        return 1;
    }
    std::printf("decoded %.1f s (%d channels) for %.1f s of recording\n", decoded->seconds(), decoded->channels,
                seconds);
    ok = ok && decoded->channels == 2;
    for (std::size_t i = 0; i < happened.size(); ++i) {
        const double end = i + 1 < happened.size() ? happened[i + 1].at : seconds;
        // Past the event's own disturbance (a restart's gap and players coming back), ten seconds at most.
        const double from_s = happened[i].at + 8.0;
        const double to_s = std::min(from_s + 10.0, end - 2.0);
        const auto from = file_time(all_runs, began, from_s);
        const auto to = file_time(all_runs, began, to_s);
        if (!from || !to || *to - *from < 2.0) {
            std::printf("%.0f-%.0f s: not within one segment, not checked\n", from_s, to_s);
            continue;
        }
        // The server may move the other output's player along with the default, so only the new output's
        // own tone tells that the system sound followed it. Neither channel carries the other's sound.
        const double wanted = happened[i].output == "speakers" ? SPEAKERS_TONE : HEADPHONES_TONE;
        const double left = tone_in(decoded->left, *from, *to, MICROPHONE_TONE);
        const double left_system = tone_in(decoded->left, *from, *to, wanted);
        const double right = tone_in(decoded->right, *from, *to, wanted);
        const double right_microphone = tone_in(decoded->right, *from, *to, MICROPHONE_TONE);
        const bool heard = left > 0.25 && right > 0.25 && left_system < 0.05 && right_microphone < 0.05;
        std::printf("%.0f-%.0f s (%s): left %.0f Hz %.2f, %.0f Hz %.2f; right %.0f Hz %.2f, %.0f Hz %.2f%s\n", from_s,
                    to_s, happened[i].output.c_str(), MICROPHONE_TONE, left, wanted, left_system, wanted, right,
                    MICROPHONE_TONE, right_microphone, heard ? "" : "  WRONG");
        ok = ok && heard;
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    const double restart_every = argc > 2 ? std::atof(argv[2]) : 600.0;
    const double switch_every = argc > 3 ? std::atof(argv[3]) : 300.0;
    if (seconds <= 0.0 || switch_every <= 0.0 || restart_every < 0.0) {
        std::fprintf(stderr, "usage: %s [seconds] [restart every s] [switch every s]\n", argv[0]);
        return 2;
    }
    return run_soak(seconds, restart_every, switch_every);
}
