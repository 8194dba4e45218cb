#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "drift/drift_resampler.hpp"
#include "mixer/mixer.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/fake_clock.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;
using audio_test::SampleType;
using audio_test::SourceSpec;

// A capture run driven by a fake clock in the writer's 5 ms ticks: the test backend pushes whatever is due,
// then the frames due since the start are taken, as the segment writer takes them.
class SteeredRun {
public:
    SteeredRun(SourceSpec microphone, SourceSpec system, std::chrono::milliseconds buffer) {
        audio_test::BackendConfig config;
        config.microphone = microphone;
        config.system = system;
        config.buffer = buffer;
        config.threaded = false;
        backend_ = std::make_unique<audio_test::TestCaptureBackend>(std::move(config), clock_);
        auto started = backend_->start();
        EXPECT_TRUE(started);
        mixer_ = started->mixer;
    }

    // Runs until `until` after the start, calling `each_tick` with the time since the start after every tick.
    void run(std::chrono::milliseconds until, const std::function<void(std::chrono::milliseconds)>& each_tick) {
        for (; elapsed_ < until; elapsed_ += 5ms) {
            clock_->advance(5ms);
            backend_->pump(clock_->now());
            while (frames_ < static_cast<std::uint64_t>((elapsed_ + 5ms) / 20ms)) {
                mixer::next_frame(*mixer_, frame_);
                ++frames_;
            }
            each_tick(elapsed_ + 5ms);
        }
    }

    mixer::Mixer& mixer() { return *mixer_; }

private:
    std::shared_ptr<testsupport::FakeClock> clock_ = std::make_shared<testsupport::FakeClock>();
    std::unique_ptr<audio_test::TestCaptureBackend> backend_;
    std::shared_ptr<mixer::Mixer> mixer_;
    std::vector<float> frame_ = std::vector<float>(mixer::FRAME_FLOATS);
    std::chrono::milliseconds elapsed_{0};
    std::uint64_t frames_ = 0;
};

// How far apart two channels are: the difference of what waits in their queues.
std::size_t apart(std::size_t mic_queued, std::size_t system_queued) {
    return mic_queued > system_queued ? mic_queued - system_queued : system_queued - mic_queued;
}

// Streams on exact clocks whose first buffers come late, as when a recording starts while the sound server
// is still setting the streams up: the rate is measured from the first buffer, so the ratio stays at the
// nominal one (a measurement from the start would find the source 0.8 s short and pitch it up to the clamp).
// A first buffer that was itself held up on its way is found out by the buffers right after it.
TEST(DriftSteering, AStreamThatStartsLateKeepsTheNominalRatio) {
    struct Case {
        SourceSpec microphone;
        SourceSpec system;
        std::chrono::milliseconds buffer;
    };
    const Case cases[] = {
        {{.rate = 48000, .starts_after = 800ms}, {.rate = 48000, .channels = 2, .starts_after = 300ms}, 10ms},
        {{.rate = 44100, .type = SampleType::I16, .starts_after = 800ms},
         {.rate = 48000, .channels = 2, .starts_after = 800ms},
         20ms},
        {{.rate = 16000, .starts_after = 1200ms}, {.rate = 44100, .channels = 2}, 10ms},
        {{.rate = 48000, .starts_after = 800ms, .first_buffer_late = 15ms},
         {.rate = 44100, .channels = 2, .first_buffer_late = 30ms},
         10ms},
    };
    for (const auto& c : cases) {
        SteeredRun run(c.microphone, c.system, c.buffer);
        auto& m = run.mixer();
        const double mic_nominal = 48000.0 / c.microphone.rate;
        const double system_nominal = 48000.0 / c.system.rate;
        double mic_worst = 0.0;
        double system_worst = 0.0;
        mixer::InputCounts mic_started, system_started;
        run.run(20s, [&](std::chrono::milliseconds t) {
            mic_worst = std::max(mic_worst, std::abs(m.microphone_target_ratio() / mic_nominal - 1.0));
            system_worst = std::max(system_worst, std::abs(m.system_target_ratio() / system_nominal - 1.0));
            if (t == 2s) {
                mic_started = m.microphone_counts();
                system_started = m.system_counts();
            }
        });
        EXPECT_LE(mic_worst, 1e-3) << c.microphone.rate;
        EXPECT_LE(system_worst, 1e-3) << c.system.rate;
        // Once both streams run, neither is padded nor overflows.
        EXPECT_EQ(m.microphone_counts().zero_filled, mic_started.zero_filled) << c.microphone.rate;
        EXPECT_EQ(m.system_counts().zero_filled, system_started.zero_filled) << c.system.rate;
        EXPECT_EQ(m.microphone_counts().dropped, 0u);
        EXPECT_EQ(m.system_counts().dropped, 0u);
    }
}

// The microphone's stream thread is held off for 400 ms in the middle of a segment; the writer pads its
// channel with silence meanwhile, and then the held-back samples arrive. They are not thrown away: the
// queue holds a 400 ms backlog, which the steering works off, so that the microphone comes back in line
// with the frame clock and with the system sound.
TEST(DriftSteering, ABacklogLeftByAStallDrainsAndTheChannelsRealign) {
    SteeredRun run({.rate = 44100, .stall_at = 10s, .stall_for = 400ms}, {.rate = 48000, .channels = 2}, 10ms);
    auto& m = run.mixer();
    std::size_t backlog = 0;
    std::uint64_t padded_by_the_stall = 0;
    std::size_t late_after_30s = 0;
    std::size_t late_after_70s = 0;
    std::size_t misaligned_after_70s = 0;
    double lowest_ratio = 1.0;
    run.run(85s, [&](std::chrono::milliseconds t) {
        // Right after a frame was taken, what waits in the queue is how late the channel is.
        if (t % 20ms != 0ms) return;
        const std::size_t queued = m.microphone_queued();
        if (t >= 10400ms && t < 10500ms) backlog = std::max(backlog, queued);
        if (t == 10500ms) padded_by_the_stall = m.microphone_counts().zero_filled;
        if (t >= 40400ms) late_after_30s = std::max(late_after_30s, queued);
        if (t >= 80400ms) {
            late_after_70s = std::max(late_after_70s, queued);
            misaligned_after_70s = std::max(misaligned_after_70s, apart(queued, m.system_queued()));
        }
        lowest_ratio = std::min(lowest_ratio, m.microphone_target_ratio() / (48000.0 / 44100.0));
    });
    const auto mic = m.microphone_counts();
    // The stall really left a backlog of its length (the 410 ms held back, less the frame taken as they
    // arrived; what stood in the queue before went into the frames of the stall), and no sample was lost on
    // the way.
    EXPECT_GE(backlog, 18720u);
    EXPECT_EQ(mic.dropped, 0u);
    EXPECT_EQ(m.system_counts().dropped, 0u);
    // Draining never runs the queue dry again.
    EXPECT_EQ(mic.zero_filled, padded_by_the_stall);
    // Each second of backlog asks for 5 % of ratio, within the 2 % clamp, so the backlog shrinks by e^-0.05
    // a second, down to the 15 ms the queue keeps to spare. Under 120 ms (5760 samples) 30 s after the
    // stall, under 40 ms after 70 s, and in line with the system sound again.
    EXPECT_GE(lowest_ratio, 1.0 / 1.02 - 1e-9);
    EXPECT_LT(late_after_30s, 5760u);
    EXPECT_LT(late_after_70s, 1920u);
    EXPECT_LT(misaligned_after_70s, 1920u);
}

// What one source's queue and ratio did in a run: the latest it was (what waited in its queue right after a
// frame was taken), the farthest its ratio strayed from the nominal one, and the silence padded in.
struct Watched {
    std::size_t latest = 0;
    double ratio_strayed = 0.0;
    std::uint64_t padded = 0;
};

// A source delivers nothing for a while and what it recorded meanwhile never comes (a suspended or stalled
// USB microphone, samples lost to an overrun); the writer pads that stretch with silence. The stretch is not
// taken for a slow clock: from 3 s after the source came back both ratios are within 0.1 % of their nominal
// ones, both channels are at most 40 ms late and in line with each other, and nothing is padded any more.
// Reading the stretch as a slow clock pitched the source up to the 2 % clamp for minutes and left it later
// and later.
TEST(DriftSteering, AStretchThatNeverArrivesIsNotTakenForASlowClock) {
    struct Case {
        const char* name;
        SourceSpec microphone;
        SourceSpec system;
        std::chrono::milliseconds returned;
    };
    const Case cases[] = {
        {"microphone out for 6 s", {.rate = 48000, .lost_at = 8s, .lost_for = 6s}, {.rate = 48000, .channels = 2}, 14s},
        // Gone before the baseline is taken, and back before a rate was measured.
        {"microphone out in its first second",
         {.rate = 44100, .type = SampleType::I16, .lost_at = 1s, .lost_for = 2s},
         {.rate = 48000, .channels = 2},
         3s},
        {"system sound out for 500 ms",
         {.rate = 16000},
         {.rate = 44100, .channels = 2, .lost_at = 20s, .lost_for = 500ms},
         20500ms},
    };
    for (const auto& c : cases) {
        SteeredRun run(c.microphone, c.system, 10ms);
        auto& m = run.mixer();
        const double mic_nominal = 48000.0 / c.microphone.rate;
        const double system_nominal = 48000.0 / c.system.rate;
        const auto settled = c.returned + 3s;
        Watched mic, system;
        std::size_t misaligned = 0;
        run.run(c.returned + 25s, [&](std::chrono::milliseconds t) {
            if (t == settled) {
                mic.padded = m.microphone_counts().zero_filled;
                system.padded = m.system_counts().zero_filled;
            }
            if (t < settled || t % 20ms != 0ms) return;
            const std::size_t mic_queued = m.microphone_queued();
            const std::size_t system_queued = m.system_queued();
            mic.latest = std::max(mic.latest, mic_queued);
            system.latest = std::max(system.latest, system_queued);
            misaligned = std::max(misaligned, apart(mic_queued, system_queued));
            mic.ratio_strayed = std::max(mic.ratio_strayed, std::abs(m.microphone_target_ratio() / mic_nominal - 1.0));
            system.ratio_strayed =
                std::max(system.ratio_strayed, std::abs(m.system_target_ratio() / system_nominal - 1.0));
        });
        EXPECT_LE(mic.ratio_strayed, 1e-3) << c.name;
        EXPECT_LE(system.ratio_strayed, 1e-3) << c.name;
        EXPECT_LT(mic.latest, 1920u) << c.name;
        EXPECT_LT(system.latest, 1920u) << c.name;
        EXPECT_LT(misaligned, 1920u) << c.name;
        EXPECT_EQ(m.microphone_counts().zero_filled, mic.padded) << c.name;
        EXPECT_EQ(m.system_counts().zero_filled, system.padded) << c.name;
        EXPECT_EQ(m.microphone_counts().dropped, 0u) << c.name;
        EXPECT_EQ(m.system_counts().dropped, 0u) << c.name;
    }
}

// A backlog that already stands when the baseline is taken is worked off like any other: a stall in the
// first second of a segment, or one just before the system sound's converter is replaced for a new output
// device (the new converter takes its baseline over the queue the old one left). Taken as the baseline, it
// kept that channel 400 ms late for the rest of the segment.
TEST(DriftSteering, ABacklogStandingWhenTheBaselineIsTakenDrains) {
    struct Case {
        const char* name;
        SourceSpec microphone;
        SourceSpec system;
        // When the system sound's converter is replaced, if it is.
        std::optional<std::chrono::milliseconds> replaced_at;
    };
    const Case cases[] = {
        {"microphone stalled in its first second",
         {.rate = 44100, .stall_at = 1s, .stall_for = 400ms},
         {.rate = 48000, .channels = 2},
         std::nullopt},
        {"system sound stalled before a new output",
         {.rate = 48000},
         {.rate = 48000, .channels = 2, .stall_at = 3s, .stall_for = 400ms},
         3500ms},
    };
    for (const auto& c : cases) {
        SteeredRun run(c.microphone, c.system, 10ms);
        auto& m = run.mixer();
        std::size_t backlog = 0;
        std::size_t latest_at_the_end = 0;
        std::size_t misaligned_at_the_end = 0;
        run.run(70s, [&](std::chrono::milliseconds t) {
            if (c.replaced_at && t == *c.replaced_at) {
                auto replacement = drift::DriftResampler::create(c.system.rate);
                ASSERT_TRUE(replacement);
                m.replace_system_resampler(std::move(*replacement));
            }
            if (t % 20ms != 0ms) return;
            const std::size_t mic_queued = m.microphone_queued();
            const std::size_t system_queued = m.system_queued();
            if (t >= 5s && t < 6s) backlog = std::max({backlog, mic_queued, system_queued});
            if (t >= 65s) {
                latest_at_the_end = std::max({latest_at_the_end, mic_queued, system_queued});
                misaligned_at_the_end = std::max(misaligned_at_the_end, apart(mic_queued, system_queued));
            }
        });
        // The stall left its backlog, and the baseline was taken over it.
        EXPECT_GE(backlog, 15000u) << c.name;
        EXPECT_LT(latest_at_the_end, 1920u) << c.name;
        EXPECT_LT(misaligned_at_the_end, 1920u) << c.name;
        EXPECT_EQ(m.microphone_counts().dropped, 0u) << c.name;
        EXPECT_EQ(m.system_counts().dropped, 0u) << c.name;
    }
}

}  // namespace
