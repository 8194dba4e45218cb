#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "oggopus/join.hpp"
#include "oggopus/ogg_opus_format.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "oggopus/opus_headers.hpp"
#include "oggopus/packet_duration.hpp"
#include "opus/opus_encoder.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_file.hpp"
#include "support/tone_analysis.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
namespace fs = std::filesystem;

// Segments written the way the audio session writes them: one encoder carried from one to the next, the
// first with the look-ahead as pre-skip and the others with 0. Each gets `frames` packets.
struct Recording {
    std::vector<fs::path> paths;
    std::uint16_t pre_skip = 0;
};

Recording write_segments(const fs::path& folder, std::size_t count, std::size_t frames) {
    Recording r;
    testsupport::FakeClock clock;
    std::optional<opus::OpusEncoder> encoder;
    std::size_t index = 0;
    for (std::size_t s = 0; s < count; ++s) {
        std::uint16_t skip = 0;
        if (!encoder) {
            encoder.emplace(std::move(*opus::OpusEncoder::create()));
            skip = encoder->pre_skip();
            r.pre_skip = skip;
        }
        const auto path = folder / fmt::format("seg-{:03}.ogg", s);
        auto writer = oggopus::create_ogg_segment(path, 1000 + static_cast<std::uint32_t>(s) * 2 + 1, std::move(*encoder), skip);
        EXPECT_TRUE(writer);
        for (std::size_t f = 0; f < frames; ++f) EXPECT_TRUE(writer->write_frame(audio_test::tone_frame(index++)));
        EXPECT_TRUE(writer->finish_segment_file());
        encoder = writer->take_encoder();
        r.paths.push_back(path);
    }
    return r;
}

// A file holding the two header packets and then exactly these packets.
void write_raw_segment(const fs::path& path, std::uint16_t pre_skip, const std::vector<std::vector<unsigned char>>& packets) {
    auto file = oggopus::BufferedFile::create(path);
    ASSERT_TRUE(file);
    oggopus::OggPacketWriter w(std::move(*file), 77);
    ASSERT_TRUE(w.write_packet(oggopus::opus_head(2, pre_skip), 0, oggopus::PacketEnd::EndOfPage));
    ASSERT_TRUE(w.write_packet(oggopus::opus_tags(), 0, oggopus::PacketEnd::EndOfPage));
    std::uint64_t granule = pre_skip;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        granule += oggopus::opus_packet_duration(packets[i]);
        const auto end = i + 1 == packets.size() ? oggopus::PacketEnd::EndOfStream : oggopus::PacketEnd::Normal;
        ASSERT_TRUE(w.write_packet(packets[i], granule, end));
    }
    ASSERT_TRUE(w.flush());
}

std::expected<recorder_core::capture::JoinReport, recorder_core::PlatformError> join(const std::vector<fs::path>& paths,
                                                                                     const fs::path& out) {
    return oggopus::OggOpusFormat(std::make_shared<testsupport::FakeClock>()).join(paths, out);
}

TEST(JoinOggSegments, ThreeSegmentsBecomeOneStream) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir / "segments", 3, 50);
    const auto out = dir / "recordings" / "rec.ogg";
    testsupport::LogCapture logs;
    auto report = join(rec.paths, out);
    ASSERT_TRUE(report) << report.error().display();

    const auto pages = audio_test::read_pages(out);
    ASSERT_EQ(pages.size(), 2u + 13u);
    EXPECT_EQ(pages[0].packets[0], audio_test::expected_opus_head(rec.pre_skip));
    EXPECT_EQ(pages[1].packets[0], audio_test::expected_opus_tags());
    const auto segment_serials = {audio_test::read_pages(rec.paths[0])[0].serial};
    for (auto serial : segment_serials) EXPECT_NE(pages[0].serial, serial);
    std::int64_t packets = 0;
    for (std::size_t p = 2; p < pages.size(); ++p) {
        const bool last = p + 1 == pages.size();
        EXPECT_EQ(pages[p].packets.size(), last ? 6u : 12u) << p;
        packets += static_cast<std::int64_t>(pages[p].packets.size());
        // No pre-skip added: the granule is the running sum of the packet durations.
        EXPECT_EQ(pages[p].granule, packets * 960) << p;
        EXPECT_EQ(pages[p].eos(), last) << p;
        EXPECT_EQ(pages[p].serial, pages[0].serial);
    }
    EXPECT_EQ(packets, 150);
    // The audio packets are the segments' packets, copied unchanged and in order.
    std::vector<std::vector<unsigned char>> expected;
    for (const auto& p : rec.paths) {
        for (auto& packet : audio_test::audio_packets(audio_test::read_pages(p))) expected.push_back(std::move(packet));
    }
    EXPECT_EQ(audio_test::audio_packets(pages), expected);

    EXPECT_EQ(report->duration_ms, (150 * 960 - rec.pre_skip) / 48);
    EXPECT_EQ(report->bytes, static_cast<std::int64_t>(fs::file_size(out)));
    EXPECT_TRUE(report->unopened.empty());
    EXPECT_EQ(logs.messages("recorder_audio::oggopus", spdlog::level::info),
              std::vector<std::string>{fmt::format("spojeno 3 segmentů (150 rámců) do {} ({} ms, {} B)", out.string(),
                                                   report->duration_ms, report->bytes)});

    const auto info = audio_test::run_opusinfo(out);
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    const auto decoded = audio_test::decode(out);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->left.size(), 150u * 960u - rec.pre_skip);
}

TEST(JoinOggSegments, SegmentCutInsideItsLastPageStillJoins) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir.path(), 3, 50);
    // As after a power cut: the middle segment ends inside its last page (50 packets: pages of 12, 12, 12,
    // 12 and 2; the cut takes 100 bytes of the last one).
    fs::resize_file(rec.paths[1], fs::file_size(rec.paths[1]) - 100);
    testsupport::LogCapture logs;
    auto report = join(rec.paths, dir / "out.ogg");
    ASSERT_TRUE(report) << report.error().display();
    const auto info = logs.messages("recorder_audio::oggopus", spdlog::level::info);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_TRUE(info[0].starts_with(fmt::format("segment {} je nedopsaný, beru 48 rámců (", rec.paths[1].string())))
        << info[0];
    EXPECT_EQ(audio_test::audio_packets(audio_test::read_pages(dir / "out.ogg")).size(), 148u);
    EXPECT_EQ(report->duration_ms, (148 * 960 - rec.pre_skip) / 48);
    EXPECT_TRUE(audio_test::decode(dir / "out.ogg"));
}

TEST(JoinOggSegments, UnreadableAndEmptySegmentsAreSkipped) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir.path(), 2, 20);
    const auto missing = dir / "seg-005.ogg";
    const auto empty = dir / "seg-003.ogg";
    write_raw_segment(empty, 0, {});
    testsupport::LogCapture logs;
    auto report = join(std::vector<fs::path>{rec.paths[0], missing, empty, rec.paths[1]}, dir / "out.ogg");
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->unopened, std::vector<fs::path>{missing});
    EXPECT_EQ(audio_test::audio_packets(audio_test::read_pages(dir / "out.ogg")).size(), 40u);
    const auto warnings = logs.messages("recorder_audio::oggopus", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], fmt::format("segment {} nelze otevřít: No such file or directory", missing.string()));
    EXPECT_EQ(warnings[1], fmt::format("2 segmentů bez zvuku přeskočeno: {}, {}", missing.string(), empty.string()));
}

TEST(JoinOggSegments, ZeroLengthPacketIsCopiedWithoutDuration) {
    testsupport::TempDir dir;
    const std::vector<unsigned char> celt20 = {31 << 3, 0xAA, 0xBB};
    write_raw_segment(dir / "seg-000.ogg", 100, {celt20, {}, celt20});
    auto report = join(std::vector<fs::path>{dir / "seg-000.ogg"}, dir / "out.ogg");
    ASSERT_TRUE(report) << report.error().display();
    const auto pages = audio_test::read_pages(dir / "out.ogg");
    const auto packets = audio_test::audio_packets(pages);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_TRUE(packets[1].empty());
    EXPECT_EQ(pages.back().granule, 1920);
    EXPECT_EQ(report->duration_ms, (1920 - 100) / 48);
}

// The header normally comes from the first segment; a lost first segment must not cost the rest of the
// meeting, so a later segment's header is taken, while the lost one is reported as not opened.
TEST(JoinOggSegments, MissingFirstSegmentDoesNotLoseTheRest) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir.path(), 3, 20);
    fs::remove(rec.paths[0]);
    auto report = join(rec.paths, dir / "out.ogg");
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->unopened, std::vector<fs::path>{rec.paths[0]});
    const auto pages = audio_test::read_pages(dir / "out.ogg");
    // The second segment continued the encoder, so its header says pre-skip 0.
    EXPECT_EQ(pages[0].packets[0], audio_test::expected_opus_head(0));
    EXPECT_EQ(audio_test::audio_packets(pages).size(), 40u);
}

// Damage inside the first page leaves nothing of the segment readable, yet the pages after it may still hold
// sound: such a segment is reported like one that could not be opened, so its folder is not deleted.
TEST(JoinOggSegments, SegmentDamagedBeforeItsHeaderCountsAsUnopened) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir.path(), 2, 20);
    {
        std::fstream f(rec.paths[0], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(30);
        f.put('\xFF');
    }
    auto report = join(rec.paths, dir / "out.ogg");
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->unopened, std::vector<fs::path>{rec.paths[0]});
    EXPECT_EQ(audio_test::audio_packets(audio_test::read_pages(dir / "out.ogg")).size(), 20u);
}

TEST(JoinOggSegments, ErrorTexts) {
    testsupport::TempDir dir;
    const auto rec = write_segments(dir / "ok", 1, 5);
    write_raw_segment(dir / "empty-0.ogg", 312, {});
    write_raw_segment(dir / "empty-1.ogg", 0, {});
    std::ofstream(dir / "garbage.ogg") << "this is not ogg";
    std::ofstream(dir / "file").put('x');
    struct Case {
        std::vector<fs::path> segments;
        fs::path output;
        std::string error;
    };
    const Case cases[] = {
        {std::vector<fs::path>{}, dir / "o1.ogg", "žádné segmenty ke spojení"},
        {{dir / "missing.ogg"}, dir / "o2.ogg", "io: No such file or directory"},
        {{dir / "missing.ogg", dir / "missing-too.ogg"}, dir / "o3.ogg", "io: No such file or directory"},
        {{dir / "garbage.ogg"}, dir / "o4.ogg", (dir / "garbage.ogg").string() + " nemá hlavičku OpusHead"},
        {{dir / "empty-0.ogg", dir / "empty-1.ogg"}, dir / "o5.ogg", "spojená nahrávka je prázdná — segmenty neobsahují zvuk"},
        {{rec.paths[0]}, dir / "file" / "o6.ogg", "io: Not a directory"},
    };
    for (const auto& c : cases) {
        auto report = join(c.segments, c.output);
        ASSERT_FALSE(report) << c.error;
        EXPECT_EQ(report.error().display(), c.error);
    }
    // The empty join leaves the two header pages behind.
    EXPECT_EQ(audio_test::read_pages(dir / "o5.ogg").size(), 2u);
}

TEST(JoinOggSegments, WriteFailuresOfTheOutput) {
    testsupport::TempDir dir;
    const auto small = write_segments(dir / "small", 1, 5);
    const auto large = write_segments(dir / "large", 3, 50);
    struct Case {
        std::vector<fs::path> segments;
        std::uint64_t limit;
        std::string error;
    };
    const Case cases[] = {
        // Everything fits into the output buffer; the final flush is the first write that fails.
        {small.paths, 0, "spojený soubor nelze dopsat: File too large"},
        // The buffer fills while pages are written.
        {large.paths, 1000, "rámec nelze zapsat: File too large"},
    };
    for (const auto& c : cases) {
        audio_test::FileSizeLimit limit(c.limit);
        auto report = join(c.segments, dir / "out.ogg");
        ASSERT_FALSE(report) << c.error;
        EXPECT_EQ(report.error().display(), c.error);
    }
}

}  // namespace
