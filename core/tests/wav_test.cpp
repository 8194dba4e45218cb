#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "capture/tone_sink.hpp"
#include "capture/wav_file.hpp"
#include "capture/wav_format.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/tone.hpp"

namespace recorder_core::capture {
namespace {

using namespace std::chrono_literals;

std::vector<std::int16_t> read_all(const std::filesystem::path& path, WavSpec* spec = nullptr) {
    auto reader = WavReader::open(path);
    EXPECT_TRUE(reader.has_value());
    if (spec) *spec = reader->spec();
    std::vector<std::int16_t> samples(reader->sample_count());
    EXPECT_EQ(reader->read(samples).value(), samples.size());
    return samples;
}

void write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate, std::size_t frames) {
    auto writer = WavWriter::create(path, WavSpec{channels, rate, 16, SampleKind::Int});
    ASSERT_TRUE(writer.has_value());
    std::vector<std::int16_t> samples(frames * channels, 7);
    ASSERT_TRUE(writer->write(samples));
    ASSERT_TRUE(writer->finalize());
}

// A WAV header with the given format tag and sample size followed by `data_bytes` of zeros.
void write_raw_wav(const std::filesystem::path& path, std::uint16_t format, std::uint16_t bits, std::uint32_t data_bytes,
                   std::uint32_t claimed_bytes) {
    auto u16 = [](std::ofstream& f, std::uint16_t v) { f.put(char(v & 0xFF)).put(char(v >> 8)); };
    auto u32 = [&](std::ofstream& f, std::uint32_t v) {
        u16(f, std::uint16_t(v & 0xFFFF));
        u16(f, std::uint16_t(v >> 16));
    };
    std::ofstream f(path, std::ios::binary);
    f << "RIFF";
    u32(f, 36 + claimed_bytes);
    f << "WAVEfmt ";
    u32(f, 16);
    u16(f, format);
    u16(f, 2);
    u32(f, 16000);
    u32(f, 16000 * 2 * bits / 8);
    u16(f, std::uint16_t(2 * bits / 8));
    u16(f, bits);
    f << "data";
    u32(f, claimed_bytes);
    f << std::string(data_bytes, '\0');
}

TEST(ToneSinkTest, ShortSegmentIsFiftyMilliseconds) {
    testsupport::TempDir dir;
    auto clock = std::make_shared<testsupport::FakeClock>();
    ToneSink sink(clock);
    const auto path = dir / "segments" / "r" / "seg-000.wav";
    ASSERT_TRUE(sink.start_segment(path));
    clock->advance(10ms);
    ASSERT_TRUE(sink.finish_segment());
    WavSpec spec;
    const auto samples = read_all(path, &spec);
    EXPECT_EQ(spec, (WavSpec{2, 16000, 16, SampleKind::Int}));
    EXPECT_EQ(samples.size(), 800u * 2);
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 3200u);
}

TEST(ToneSinkTest, TwoSecondsCarryBothTones) {
    testsupport::TempDir dir;
    auto clock = std::make_shared<testsupport::FakeClock>();
    ToneSink sink(clock);
    ASSERT_TRUE(sink.start_segment(dir / "seg-000.wav"));
    clock->advance(2s);
    ASSERT_TRUE(sink.finish_segment());
    const auto samples = read_all(dir / "seg-000.wav");
    ASSERT_EQ(samples.size(), 32000u * 2);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 0);
    const auto left = testsupport::channel(samples, 2, 0);
    const auto right = testsupport::channel(samples, 2, 1);
    EXPECT_NEAR(testsupport::tone_amplitude(left, 16000, 440), 0.5, 0.01);
    EXPECT_NEAR(testsupport::tone_amplitude(left, 16000, 220), 0.0, 0.01);
    EXPECT_NEAR(testsupport::tone_amplitude(right, 16000, 220), 0.25, 0.01);
    EXPECT_NEAR(testsupport::tone_amplitude(right, 16000, 440), 0.0, 0.01);
}

TEST(ToneSinkTest, OneSegmentAtATime) {
    testsupport::TempDir dir;
    ToneSink sink(std::make_shared<testsupport::FakeClock>());
    auto none = sink.finish_segment();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(), "žádný otevřený segment");
    EXPECT_EQ(sink.levels().mic_db, -120.0f);
    ASSERT_TRUE(sink.start_segment(dir / "a.wav"));
    EXPECT_EQ(sink.levels().mic_db, -18.0f);
    EXPECT_EQ(sink.levels().system_db, -24.0f);
    auto twice = sink.start_segment(dir / "b.wav");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().display(), "segment už běží");
    ASSERT_TRUE(sink.finish_segment());
    EXPECT_EQ(sink.levels().system_db, -120.0f);
    EXPECT_EQ(sink.format()->extension(), "wav");
}

TEST(ToneSinkTest, FailedWriteStillClosesTheSegment) {
    testsupport::TempDir dir;
    std::ofstream(dir / "blocker") << "a file where a folder should be";
    ToneSink sink(std::make_shared<testsupport::FakeClock>());
    ASSERT_TRUE(sink.start_segment(dir / "blocker" / "seg-000.wav"));
    auto failed = sink.finish_segment();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<IoError>());
    EXPECT_TRUE(sink.start_segment(dir / "seg-001.wav"));
}

TEST(ToneSinkTest, DestroyingTheSinkFinishesTheOpenSegment) {
    testsupport::TempDir dir;
    {
        ToneSink sink(std::make_shared<testsupport::FakeClock>());
        ASSERT_TRUE(sink.start_segment(dir / "seg-000.wav"));
    }
    EXPECT_EQ(read_all(dir / "seg-000.wav").size(), 800u * 2);
}

TEST(WavJoinTest, DurationIsTheSumOfTheSegments) {
    testsupport::TempDir dir;
    write_wav(dir / "1.wav", 2, 16000, 16000);
    write_wav(dir / "2.wav", 2, 16000, 32000);
    write_wav(dir / "3.wav", 2, 16000, 8000);
    auto report = WavFormat().join({dir / "1.wav", dir / "2.wav", dir / "3.wav"}, dir / "out" / "joined.wav");
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(report->duration_ms, 3500);
    EXPECT_EQ(report->bytes, static_cast<std::int64_t>(std::filesystem::file_size(dir / "out" / "joined.wav")));
    EXPECT_EQ(read_all(dir / "out" / "joined.wav").size(), 56000u * 2);
}

// The first `bytes` bytes of `source`: what a full disk leaves of a segment file.
void write_prefix(const std::filesystem::path& source, std::size_t bytes, const std::filesystem::path& path) {
    std::ifstream in(source, std::ios::binary);
    std::string content(bytes, '\0');
    in.read(content.data(), static_cast<std::streamsize>(bytes));
    std::ofstream(path, std::ios::binary) << content;
}

// A full disk leaves a placeholder segment empty, cut inside its header, or cut before its data chunk: it
// holds nothing we can read, and the recording is joined from the other segments.
TEST(WavJoinTest, SegmentsWithoutAWholeHeaderAreSkippedAndReported) {
    testsupport::TempDir dir;
    write_wav(dir / "1.wav", 2, 16000, 16000);
    write_wav(dir / "3.wav", 2, 16000, 8000);
    write_prefix(dir / "1.wav", 0, dir / "empty.wav");
    write_prefix(dir / "1.wav", 20, dir / "torn.wav");
    write_prefix(dir / "1.wav", 36, dir / "headless.wav");
    struct Case {
        std::vector<std::string> segments;
        std::string unopened;
        std::int64_t duration_ms;
    };
    const std::vector<Case> cases = {
        {{"1.wav", "empty.wav", "3.wav"}, "empty.wav", 1500},
        {{"torn.wav", "1.wav"}, "torn.wav", 1000},
        {{"1.wav", "3.wav", "headless.wav"}, "headless.wav", 1500},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture logs;
        std::vector<std::filesystem::path> segments;
        for (const auto& name : c.segments) segments.push_back(dir / name);
        auto report = WavFormat().join(segments, dir / "joined.wav");
        ASSERT_TRUE(report.has_value()) << c.unopened << ": " << report.error().display();
        EXPECT_EQ(report->duration_ms, c.duration_ms) << c.unopened;
        EXPECT_EQ(report->unopened, std::vector<std::filesystem::path>{dir / c.unopened});
        EXPECT_EQ(read_all(dir / "joined.wav").size(), static_cast<std::size_t>(c.duration_ms) * 16 * 2);
        const auto warnings = logs.messages("recorder_core::capture", spdlog::level::warn);
        ASSERT_EQ(warnings.size(), 1u) << c.unopened;
        EXPECT_TRUE(warnings[0].starts_with("segment " + (dir / c.unopened).string() + " nelze otevřít: audio: "))
            << warnings[0];
    }
}

TEST(WavJoinTest, Refusals) {
    testsupport::TempDir dir;
    write_wav(dir / "stereo.wav", 2, 16000, 100);
    write_wav(dir / "mono.wav", 1, 16000, 100);
    write_raw_wav(dir / "24bit.wav", 1, 24, 600, 600);
    write_raw_wav(dir / "float.wav", 3, 32, 800, 800);
    write_raw_wav(dir / "cut.wav", 1, 16, 401, 800);
    struct Case {
        std::vector<std::filesystem::path> segments;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, "žádné segmenty ke spojení"},
        {{dir / "24bit.wav"}, "podporován je jen 16bit PCM WAV (segment má Int/24 bit)"},
        {{dir / "float.wav"}, "podporován je jen 16bit PCM WAV (segment má Float/32 bit)"},
        {{dir / "stereo.wav", dir / "mono.wav"},
         "segment " + (dir / "mono.wav").string() + " má jiný formát než první segment"},
        {{dir / "stereo.wav", dir / "cut.wav"}, "audio: unexpected end of file in the middle of a sample"},
    };
    for (const auto& c : cases) {
        auto report = WavFormat().join(c.segments, dir / "out.wav");
        ASSERT_FALSE(report.has_value()) << c.text;
        EXPECT_TRUE(report.error().is<StateText>());
        EXPECT_EQ(report.error().display(), c.text);
    }
    auto missing = WavFormat().join({dir / "missing.wav"}, dir / "out.wav");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is<IoError>());
}

}  // namespace
}  // namespace recorder_core::capture
