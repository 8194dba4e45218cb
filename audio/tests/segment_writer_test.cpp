#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "capture/segment_writer.hpp"
#include "oggopus/segment_probe.hpp"
#include "oggopus/stream_serial.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_file.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;

// A writer over a real segment file and a Mixer fed by the test backend, driven by a fake clock.
struct WriterFixture {
    testsupport::TempDir dir;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<audio_test::TestCaptureBackend> backend;
    std::filesystem::path path = dir / "seg-000.ogg";
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<capture::FailureSlot> failure = std::make_shared<capture::FailureSlot>();

    explicit WriterFixture(bool microphone_mute = false) {
        audio_test::BackendConfig config;
        config.threaded = false;
        config.microphone.mute = microphone_mute;
        config.system = audio_test::SourceSpec{48000, audio_test::SampleType::F32, 2, 440.0};
        backend = std::make_shared<audio_test::TestCaptureBackend>(config, clock);
    }

    capture::SegmentWriter make() {
        auto started = backend->start();
        EXPECT_TRUE(started);
        auto encoder = opus::OpusEncoder::create();
        const auto skip = encoder->pre_skip();
        auto writer = oggopus::create_ogg_segment(path, oggopus::new_stream_serial(*clock), std::move(*encoder), skip);
        EXPECT_TRUE(writer);
        return capture::SegmentWriter{std::move(*writer), std::vector<float>(1920), clock->now(), started->mixer, 0,
                                      stop, failure, clock};
    }
};

TEST(SegmentWriter, StoppedBeforeTheFirstFrameStillEndsTheFile) {
    WriterFixture fx;
    auto w = fx.make();
    fx.clock->advance(10ms);
    fx.stop->store(true);
    auto result = capture::run_segment_writer(std::move(w));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->first.frames, 0u);
    EXPECT_EQ(result->first.duration_ms, 20);
    const auto pages = audio_test::read_pages(fx.path);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].packets.size(), 1u);
    EXPECT_TRUE(pages[2].eos());
}

TEST(SegmentWriter, CatchesUpAfterAStallAndWarnsPastTwentyFourFrames) {
    struct Case {
        std::chrono::milliseconds stall;
        std::uint64_t frames;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {480ms, 24, {}},
        {500ms, 25, {"zapisovač zaostal o 25 rámců (500 ms)"}},
        {1000ms, 50, {"zapisovač zaostal o 50 rámců (1000 ms)"}},
        {1019ms, 50, {"zapisovač zaostal o 50 rámců (1000 ms)"}},
    };
    for (const auto& c : cases) {
        WriterFixture fx;
        auto w = fx.make();
        testsupport::LogCapture logs;
        fx.clock->advance(c.stall);
        fx.backend->pump(fx.clock->now());
        ASSERT_TRUE(capture::write_due_frames(w, fx.clock->now()));
        EXPECT_EQ(w.frames_taken, c.frames) << c.stall.count();
        EXPECT_EQ(logs.messages("recorder_audio::capture", spdlog::level::warn), c.warnings) << c.stall.count();
        // Nothing more is due until the next 20 ms.
        ASSERT_TRUE(capture::write_due_frames(w, fx.clock->now()));
        EXPECT_EQ(w.frames_taken, c.frames);
    }
}

TEST(SegmentWriter, MissingMicrophoneIsPaddedWithSilence) {
    WriterFixture fx(true);
    auto w = fx.make();
    fx.clock->advance(100ms);
    fx.backend->pump(fx.clock->now());
    ASSERT_TRUE(capture::write_due_frames(w, fx.clock->now()));
    EXPECT_EQ(w.frames_taken, 5u);
    EXPECT_EQ(w.mixer->microphone_counts().zero_filled, 5u * 960u);
    EXPECT_EQ(w.mixer->microphone_counts().samples, 0u);
    for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(w.frame[2 * i], 0.0f);
}

TEST(SegmentWriter, RunsOnTheFrameClockAndReportsTheCounters) {
    WriterFixture fx;
    auto w = fx.make();
    auto mixer = w.mixer;
    // The writer's own 5 ms sleeps move the fake clock; stop it from another thread after 2 s.
    const auto started = w.started;
    std::thread stopper([&] {
        while (fx.clock->now() - started < 2s) std::this_thread::sleep_for(1ms);
        fx.stop->store(true);
    });
    auto result = capture::run_segment_writer(std::move(w));
    stopper.join();
    ASSERT_TRUE(result);
    const auto elapsed = recorder_core::elapsed_ms(started, fx.clock->now());
    EXPECT_EQ(result->first.frames, static_cast<std::uint64_t>(elapsed / 20));
    EXPECT_EQ(result->first.duration_ms, static_cast<std::int64_t>(result->first.frames) * 20);
    // Nothing was pushed: the counters show the padding of both sources.
    EXPECT_EQ(result->first.microphone.zero_filled, result->first.frames * 960);
    EXPECT_EQ(result->first.system.zero_filled, result->first.frames * 960);
    EXPECT_FALSE(fx.failure->get());
}

TEST(SegmentWriter, WriteFailureFillsTheFailureSlotAndClearsLevels) {
    WriterFixture fx;
    auto w = fx.make();
    auto mixer = w.mixer;
    const auto header_bytes = std::filesystem::file_size(fx.path);
    audio_test::FileSizeLimit limit(header_bytes + 1000);
    auto result = capture::run_segment_writer(std::move(w));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "stránku nelze uložit: File too large");
    EXPECT_EQ(fx.failure->get(), std::optional<std::string>("stránku nelze uložit: File too large"));
    EXPECT_FALSE(mixer->levels().published);
}

}  // namespace
