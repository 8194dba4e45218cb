#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "capture/audio_session.hpp"
#include "oggopus/segment_probe.hpp"
#include "opus/opus_encoder.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_file.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::uint16_t lookahead() { return opus::OpusEncoder::create()->pre_skip(); }

std::uint16_t header_pre_skip(const fs::path& path) {
    const auto pages = audio_test::read_pages(path);
    EXPECT_FALSE(pages.empty()) << path;
    if (pages.empty()) return 0xFFFF;
    const auto& head = pages[0].packets.at(0);
    return static_cast<std::uint16_t>(head[10] | (head[11] << 8));
}

// The real clock, held still until released: while it is held the writer takes no frame, however long the
// test thread waits.
class HeldClock final : public recorder_core::Clock {
public:
    Instant now() const override { return held_ ? start_ : base_->now(); }
    WallTime wall_now() const override { return base_->wall_now(); }
    void sleep_for(std::chrono::nanoseconds d) const override { base_->sleep_for(d); }
    void release() { held_ = false; }

private:
    std::shared_ptr<const recorder_core::Clock> base_ = recorder_core::system_clock();
    Instant start_ = base_->now();
    std::atomic<bool> held_{true};
};

// An audio session over the test backend (on the real clock): microphone 1 kHz, system 440 Hz. The session's
// own clock is the real one unless a test gives another.
struct SessionFixture {
    audio_test::BackendConfig config;
    testsupport::TempDir dir;
    audio_test::TestCaptureBackend* backend = nullptr;
    std::unique_ptr<capture::AudioSession> session;

    explicit SessionFixture(audio_test::BackendConfig config = default_config(),
                            std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock())
        : config(config) {
        auto owned = std::make_unique<audio_test::TestCaptureBackend>(config, recorder_core::system_clock());
        backend = owned.get();
        session = std::make_unique<capture::AudioSession>(std::move(owned), std::move(clock));
    }

    static audio_test::BackendConfig default_config() {
        audio_test::BackendConfig config;
        config.microphone = {44100, audio_test::SampleType::I16, 1, 1000.0};
        config.system = audio_test::SourceSpec{48000, audio_test::SampleType::F32, 2, 440.0};
        return config;
    }

    fs::path segment(int index) const { return dir / "segments" / "rec" / fmt::format("seg-{:03}.ogg", index); }

    // Records for `length`, and on until the microphone has delivered something (unless it is muted), so
    // that a busy machine never turns a short recording into one without microphone samples.
    void record(const fs::path& path, std::chrono::milliseconds length) {
        ASSERT_TRUE(session->start_segment(path));
        std::this_thread::sleep_for(length);
        for (int i = 0; i < 1000 && !config.microphone.mute && backend->mixer()->microphone_counts().samples == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        auto finished = session->finish_segment();
        ASSERT_TRUE(finished) << finished.error().display();
    }

    bool wait_for_writer_failure() const {
        for (int i = 0; i < 400 && !session->writer_failed(); ++i) std::this_thread::sleep_for(10ms);
        return session->writer_failed();
    }
};

TEST(AudioSession, ErrorTextsOfTheSegmentOrder) {
    SessionFixture fx;
    auto none = fx.session->finish_segment();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "žádný otevřený segment");
    ASSERT_TRUE(fx.session->start_segment(fx.segment(0)));
    auto twice = fx.session->start_segment(fx.segment(1));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().display(), "segment už běží");
    EXPECT_EQ(fx.backend->starts(), 1);
    ASSERT_TRUE(fx.session->finish_segment());
    EXPECT_FALSE(fx.backend->running());
    EXPECT_FALSE(fs::exists(fx.segment(1)));
}

TEST(AudioSession, CaptureStartErrorIsReturnedUnchanged) {
    SessionFixture fx;
    fx.backend->set_start_error("Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
    auto started = fx.session->start_segment(fx.segment(0));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().is<recorder_core::StateText>());
    EXPECT_EQ(started.error().display(), "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
    EXPECT_FALSE(fs::exists(fx.segment(0)));
    EXPECT_FALSE(fx.session->finish_segment());
}

TEST(AudioSession, FileFailureAtStartStopsTheCaptureAgain) {
    SessionFixture fx;
    fs::create_directories(fx.dir / "segments");
    std::ofstream(fx.dir / "segments" / "rec").put('x');
    auto started = fx.session->start_segment(fx.segment(0));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "io: Not a directory");
    EXPECT_EQ(fx.backend->starts(), 1);
    EXPECT_EQ(fx.backend->stops(), 1);
    EXPECT_FALSE(fx.session->writer_failed());
}

TEST(AudioSession, OneEncoderStreamAcrossTheSegmentsOfARecording) {
    SessionFixture fx;
    const auto look = lookahead();
    fx.record(fx.segment(0), 150ms);
    EXPECT_TRUE(fx.session->holds_encoder());
    fx.record(fx.segment(1), 150ms);
    fx.record(fx.segment(2), 150ms);
    EXPECT_EQ(header_pre_skip(fx.segment(0)), look);
    EXPECT_EQ(header_pre_skip(fx.segment(1)), 0);
    EXPECT_EQ(header_pre_skip(fx.segment(2)), 0);
    // The test recording and a new recording's first segment always start a new encoder.
    fx.record(fx.dir / "test" / "zkouska.ogg", 100ms);
    EXPECT_EQ(header_pre_skip(fx.dir / "test" / "zkouska.ogg"), look);
    fx.record(fx.dir / "other" / "seg-000.ogg", 100ms);
    EXPECT_EQ(header_pre_skip(fx.dir / "other" / "seg-000.ogg"), look);
    fx.record(fx.dir / "other" / "seg-003.ogg", 100ms);
    EXPECT_EQ(header_pre_skip(fx.dir / "other" / "seg-003.ogg"), 0);
}

TEST(AudioSession, TheEncoderSurvivesAFailedCaptureStartButNotAFailedFile) {
    SessionFixture fx;
    const auto look = lookahead();
    fx.record(fx.segment(0), 100ms);
    fx.backend->set_start_error("Mikrofon je právě obsazený.");
    ASSERT_FALSE(fx.session->start_segment(fx.segment(1)));
    EXPECT_TRUE(fx.session->holds_encoder());
    fx.backend->set_start_error(std::nullopt);
    fx.record(fx.segment(1), 100ms);
    EXPECT_EQ(header_pre_skip(fx.segment(1)), 0);

    // A segment file that cannot be created takes the encoder with it: the retry starts a new stream.
    fs::create_directories(fx.segment(2));
    ASSERT_FALSE(fx.session->start_segment(fx.segment(2)));
    EXPECT_FALSE(fx.session->holds_encoder());
    fs::remove(fx.segment(2));
    fx.record(fx.segment(2), 100ms);
    EXPECT_EQ(header_pre_skip(fx.segment(2)), look);
}

// The mixer stamps the levels with the capture's clock and the session judges them by its own: a session
// clock running ahead shows how old the levels look.
class ShiftedClock final : public recorder_core::Clock {
public:
    explicit ShiftedClock(std::chrono::milliseconds shift) : shift_(shift) {}
    Instant now() const override { return base_->now() + shift_; }
    WallTime wall_now() const override { return base_->wall_now(); }
    void sleep_for(std::chrono::nanoseconds d) const override { base_->sleep_for(d); }

private:
    std::shared_ptr<const recorder_core::Clock> base_ = recorder_core::system_clock();
    std::chrono::milliseconds shift_;
};

TEST(AudioSession, LevelsOlderThanOneAndAHalfSecondsAreSilence) {
    struct Case {
        std::chrono::milliseconds shift;
        bool shown;
    };
    // Levels are published every 20 ms, so a second ahead they are still fresh and two seconds ahead stale;
    // a publication after the session's "now" counts as fresh.
    for (auto c : {Case{1000ms, true}, Case{2000ms, false}, Case{-5000ms, true}}) {
        testsupport::TempDir dir;
        auto backend = std::make_unique<audio_test::TestCaptureBackend>(SessionFixture::default_config(),
                                                                        recorder_core::system_clock());
        capture::AudioSession session(std::move(backend), std::make_shared<ShiftedClock>(c.shift));
        ASSERT_TRUE(session.start_segment(dir / "seg-000.ogg"));
        std::this_thread::sleep_for(300ms);
        auto levels = session.levels();
        // A stall of the capture thread lets the held peak sag for a moment: look again for a while.
        for (int i = 0; i < 500 && c.shown && std::abs(levels.mic_db + 6.0) > 1.0; ++i) {
            std::this_thread::sleep_for(10ms);
            levels = session.levels();
        }
        if (c.shown) {
            EXPECT_NEAR(levels.mic_db, -6.0, 1.0) << c.shift.count();
        } else {
            EXPECT_EQ(levels.mic_db, -120.0f) << c.shift.count();
            EXPECT_EQ(levels.system_db, -120.0f) << c.shift.count();
        }
        ASSERT_TRUE(session.finish_segment());
    }
}

TEST(AudioSession, ContinuationIsDecidedByTheFileStem) {
    struct Case {
        const char* name;
        bool continues;
    };
    for (auto c : {Case{"seg-001.ogg", true}, Case{"seg-+7.ogg", true}, Case{"seg-4294967295.ogg", true},
                   Case{"seg-000.ogg", false}, Case{"seg-4294967296.ogg", false}, Case{"seg-.ogg", false},
                   Case{"seg--1.ogg", false}, Case{"seg-1a.ogg", false}, Case{"zkouska.ogg", false},
                   Case{"Seg-001.ogg", false}}) {
        EXPECT_EQ(capture::continues_recording(fs::path("/x") / c.name), c.continues) << c.name;
    }
}

TEST(AudioSession, LevelsOnlyWhileFramesFlow) {
    testsupport::TempDir dir;
    auto clock = std::make_shared<HeldClock>();
    auto session = std::make_unique<capture::AudioSession>(
        std::make_unique<audio_test::TestCaptureBackend>(SessionFixture::default_config(), recorder_core::system_clock()),
        clock);
    ASSERT_TRUE(session->start_segment(dir / "seg-000.ogg"));
    std::this_thread::sleep_for(100ms);
    const auto before = session->levels();
    EXPECT_EQ(before.mic_db, -120.0f);
    EXPECT_EQ(before.system_db, -120.0f);
    clock->release();
    std::this_thread::sleep_for(300ms);
    const auto during = session->levels();
    // Tones of amplitude 0.5: about -6 dB.
    EXPECT_NEAR(during.mic_db, -6.0, 1.0);
    EXPECT_NEAR(during.system_db, -6.0, 1.0);
    ASSERT_TRUE(session->finish_segment());
    const auto after = session->levels();
    EXPECT_EQ(after.mic_db, -120.0f);
    EXPECT_EQ(after.system_db, -120.0f);
}

TEST(AudioSession, CaptureWarningStaysUntilANewRecording) {
    SessionFixture fx;
    testsupport::LogCapture logs;
    fx.backend->set_warning("Zvuk systému nelze nahrávat: výstup se nepodařilo otevřít.");
    fx.record(fx.segment(0), 60ms);
    EXPECT_EQ(fx.session->problem(), "Zvuk systému nelze nahrávat: výstup se nepodařilo otevřít.");
    const auto warnings = logs.messages("recorder_audio::capture", spdlog::level::warn);
    EXPECT_EQ(warnings, std::vector<std::string>{"Zvuk systému nelze nahrávat: výstup se nepodařilo otevřít."});
    fx.backend->set_warning(std::nullopt);
    fx.record(fx.segment(1), 60ms);
    EXPECT_EQ(fx.session->problem(), "Zvuk systému nelze nahrávat: výstup se nepodařilo otevřít.");
    // A capture problem goes before the warning.
    fx.backend->set_problem("Výstupní zařízení se změnilo a nepodařilo se ho znovu otevřít.");
    EXPECT_EQ(fx.session->problem(), "Výstupní zařízení se změnilo a nepodařilo se ho znovu otevřít.");
    fx.backend->set_problem(std::nullopt);
    fx.record(fx.dir / "next" / "seg-000.ogg", 60ms);
    EXPECT_EQ(fx.session->problem(), std::nullopt);
}

TEST(AudioSession, SilentSourcesAreReported) {
    {
        auto config = SessionFixture::default_config();
        config.microphone.mute = true;
        SessionFixture fx(config);
        fx.record(fx.segment(0), 100ms);
        EXPECT_EQ(fx.session->problem(),
                  "Z mikrofonu nepřišel ani jeden vzorek — zkontroluj, jestli je připojený a povolený.");
    }
    {
        auto config = SessionFixture::default_config();
        config.system->mute = true;
        SessionFixture fx(config);
        testsupport::LogCapture logs;
        fx.record(fx.segment(0), 100ms);
        EXPECT_EQ(fx.session->problem(), std::nullopt);
        const auto info = logs.messages("recorder_audio::capture", spdlog::level::info);
        ASSERT_EQ(info.size(), 3u);
        EXPECT_EQ(info[0], fmt::format("nahrávám do {} (mikrofon Testovací mikrofon, zvuk systému Testovací výstup, režim test)",
                                       fx.segment(0).string()));
        EXPECT_TRUE(info[1].starts_with(fmt::format("segment {} uzavřen: ", fx.segment(0).string()))) << info[1];
        EXPECT_NE(info[1].find(", systém 0 vzorků ("), std::string::npos) << info[1];
        EXPECT_NE(info[1].find(", korekce driftu 1.088435/1.000000"), std::string::npos) << info[1];
        EXPECT_EQ(info[2], fmt::format("v segmentu {} nebyl žádný zvuk systému (na výstupu nic nehrálo)", fx.segment(0).string()));
    }
}

TEST(AudioSession, WriteFailureIsVisibleAndTheSegmentIsSalvaged) {
    SessionFixture fx;
    const auto look = lookahead();
    fx.record(fx.segment(0), 100ms);
    ASSERT_TRUE(fx.session->start_segment(fx.segment(1)));
    // Over a second of sound on disk before the file stops growing, however slowly the writer runs.
    for (int i = 0; i < 2000; ++i) {
        const auto written = oggopus::inspect_ogg_opus(fx.segment(1));
        if (written && written->duration_ms >= 1000) break;
        std::this_thread::sleep_for(10ms);
    }
    testsupport::LogCapture logs;
    {
        audio_test::FileSizeLimit limit(fs::file_size(fx.segment(1)) + 10);
        ASSERT_TRUE(fx.wait_for_writer_failure());
    }
    const std::string reason = "stránku nelze uložit: File too large";
    // The writer's failure goes before whatever the capture reports.
    fx.backend->set_problem("Výstupní zařízení se změnilo a nepodařilo se ho znovu otevřít.");
    EXPECT_EQ(fx.session->problem(), "Nahrávání se přerušilo (" + reason + "). Pokračuji novým segmentem.");
    fx.backend->set_problem(std::nullopt);
    EXPECT_EQ(fx.session->levels().mic_db, -120.0f);
    EXPECT_EQ(fx.session->levels().system_db, -120.0f);

    ASSERT_TRUE(fx.session->finish_segment());
    EXPECT_FALSE(fx.session->writer_failed());
    EXPECT_FALSE(fx.backend->running());
    auto kept = oggopus::inspect_ogg_opus(fx.segment(1));
    ASSERT_TRUE(kept);
    EXPECT_GE(kept->duration_ms, 1000);
    EXPECT_EQ(fx.session->problem(),
              fmt::format("Nahrávání se přerušilo ({}). Zachráněno {} s.", reason, kept->duration_ms / 1000));
    EXPECT_EQ(logs.messages("recorder_audio::capture", spdlog::level::err),
              std::vector<std::string>{fmt::format("zapisovač segmentu {} selhal: {}", fx.segment(1).string(), reason)});

    // The broken stream's encoder is gone: the next segment starts a new one.
    EXPECT_FALSE(fx.session->holds_encoder());
    fx.record(fx.segment(2), 100ms);
    EXPECT_EQ(header_pre_skip(fx.segment(2)), look);
}

// The real clock, except that the writer thread's tick blows up once the segment has run a while: an
// unrecoverable failure inside the writer.
class FailingTickClock final : public recorder_core::Clock {
public:
    Instant now() const override { return base_->now(); }
    WallTime wall_now() const override { return base_->wall_now(); }
    void sleep_for(std::chrono::nanoseconds d) const override {
        if (++ticks_ == 60) throw std::runtime_error("tick");
        base_->sleep_for(d);
    }

private:
    std::shared_ptr<const recorder_core::Clock> base_ = recorder_core::system_clock();
    mutable std::atomic<int> ticks_{0};
};

TEST(AudioSession, ACaptureThatLostItsMicrophoneAsksForTheNextSegment) {
    SessionFixture fx;
    testsupport::LogCapture logs;
    ASSERT_TRUE(fx.session->start_segment(fx.segment(0)));
    EXPECT_FALSE(fx.session->writer_failed());
    fx.backend->set_problem("Výstupní zařízení se změnilo a nepodařilo se ho znovu otevřít.");
    fx.backend->set_lost("mikrofon: zařízení už není k dispozici");
    EXPECT_TRUE(fx.session->writer_failed());
    EXPECT_EQ(fx.session->problem(),
              "Nahrávání se přerušilo (mikrofon: zařízení už není k dispozici). Pokračuji novým segmentem.");
    // The segment itself is whole: it ends as any other, nothing is salvaged.
    ASSERT_TRUE(fx.session->finish_segment());
    EXPECT_FALSE(fx.session->writer_failed());
    EXPECT_TRUE(logs.messages("recorder_audio::capture", spdlog::level::err).empty());
    EXPECT_TRUE(fx.session->holds_encoder());
}

TEST(AudioSession, WriterThatDiesIsReportedAndSalvaged) {
    testsupport::TempDir dir;
    auto backend = std::make_unique<audio_test::TestCaptureBackend>(SessionFixture::default_config(),
                                                                    recorder_core::system_clock());
    capture::AudioSession session(std::move(backend), std::make_shared<FailingTickClock>());
    const auto path = dir / "seg-000.ogg";
    ASSERT_TRUE(session.start_segment(path));
    for (int i = 0; i < 400 && !session.writer_failed(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(session.writer_failed());
    EXPECT_EQ(session.problem(), "Nahrávání se přerušilo (zapisovač spadl). Pokračuji novým segmentem.");
    EXPECT_EQ(session.levels().mic_db, -120.0f);
    testsupport::LogCapture logs;
    ASSERT_TRUE(session.finish_segment());
    EXPECT_EQ(logs.messages("recorder_audio::capture", spdlog::level::err),
              std::vector<std::string>{fmt::format("zapisovač segmentu {} selhal: zapisovač spadl", path.string())});
    // About 0.3 s were written before the tick failed, however slowly the machine ran them.
    const auto kept = oggopus::inspect_ogg_opus(path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(session.problem(),
              fmt::format("Nahrávání se přerušilo (zapisovač spadl). Zachráněno {} s.", kept->duration_ms / 1000));
    EXPECT_FALSE(session.holds_encoder());
    // The writer that went down still closed its file on the way.
    EXPECT_TRUE(audio_test::read_pages(path).back().eos());
}

TEST(AudioSession, NothingToSalvageFailsTheFinish) {
    auto clock = std::make_shared<HeldClock>();
    SessionFixture fx(SessionFixture::default_config(), clock);
    ASSERT_TRUE(fx.session->start_segment(fx.segment(0)));
    {
        // Only the two header pages fit; the writer takes its first frame once the limit is in place.
        audio_test::FileSizeLimit limit(fs::file_size(fx.segment(0)));
        clock->release();
        ASSERT_TRUE(fx.wait_for_writer_failure());
    }
    auto finished = fx.session->finish_segment();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), "segment se nepodařilo zachránit: stránku nelze uložit: File too large");
    // After a failed finish no segment is open: the recorder can always go on.
    EXPECT_FALSE(fx.session->writer_failed());
    EXPECT_FALSE(fx.backend->running());
    EXPECT_TRUE(fx.session->start_segment(fx.segment(1)));
}

TEST(AudioSession, DroppingTheSessionWithAnUnsalvageableSegmentLogsAWarning) {
    auto clock = std::make_shared<HeldClock>();
    SessionFixture fx(SessionFixture::default_config(), clock);
    testsupport::LogCapture logs;
    ASSERT_TRUE(fx.session->start_segment(fx.segment(0)));
    {
        audio_test::FileSizeLimit limit(fs::file_size(fx.segment(0)));
        clock->release();
        ASSERT_TRUE(fx.wait_for_writer_failure());
    }
    fx.session.reset();
    // A busy machine may add the writer's lag warning; the one about the lost segment must be there once.
    const auto warnings = logs.messages("recorder_audio::capture", spdlog::level::warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "otevřený segment nelze uzavřít: segment se nepodařilo zachránit: stránku nelze uložit: File too large"),
              1)
        << testing::PrintToString(warnings);
}

TEST(AudioSession, DroppingTheSessionFinishesTheOpenSegment) {
    SessionFixture fx;
    ASSERT_TRUE(fx.session->start_segment(fx.segment(0)));
    std::this_thread::sleep_for(100ms);
    fx.session.reset();
    const auto pages = audio_test::read_pages(fx.segment(0));
    ASSERT_GE(pages.size(), 3u);
    EXPECT_TRUE(pages.back().eos());
}

}  // namespace
