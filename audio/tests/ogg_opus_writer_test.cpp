#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "oggopus/segment_probe.hpp"
#include "oggopus/ogg_opus_writer.hpp"
#include "oggopus/ogg_packet_writer.hpp"
#include "oggopus/packet_duration.hpp"
#include "oggopus/stream_serial.hpp"
#include "opus/opus_encoder.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_file.hpp"
#include "support/tone_analysis.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using oggopus::OggOpusWriter;

OggOpusWriter new_writer(const std::filesystem::path& path, std::uint16_t* pre_skip = nullptr) {
    auto encoder = opus::OpusEncoder::create();
    EXPECT_TRUE(encoder);
    const auto skip = encoder->pre_skip();
    if (pre_skip) *pre_skip = skip;
    testsupport::FakeClock clock;
    auto writer = oggopus::create_ogg_segment(path, oggopus::new_stream_serial(clock), std::move(*encoder), skip);
    EXPECT_TRUE(writer) << writer.error().display();
    return std::move(*writer);
}

std::string error_text(const recorder_core::PlatformError& e) { return e.display(); }

TEST(OpusEncoder, PreSkipIsTheEncodersLookahead) {
    auto encoder = opus::OpusEncoder::create();
    ASSERT_TRUE(encoder);
    EXPECT_GT(encoder->lookahead(), 0);
    EXPECT_EQ(encoder->pre_skip(), encoder->lookahead());
    EXPECT_EQ(encoder->channels(), 2);
}

TEST(OpusEncoder, ErrorTexts) {
    auto encoder = opus::OpusEncoder::create();
    ASSERT_TRUE(encoder);
    auto refused = opus::opus_ctl(encoder->state(), 4002, -5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Opus: nastavení 4002 selhalo — invalid argument (-1)");
    EXPECT_EQ(opus::opus_error("zakódování rámce", 0), "Opus: zakódování rámce selhalo — ok");
    EXPECT_EQ(opus::opus_error("vytvoření enkodéru", -7), "Opus: vytvoření enkodéru selhalo — memory allocation failed (-7)");
}

TEST(OggOpusWriter, HeadersPageCadenceAndGranules) {
    testsupport::TempDir dir;
    const auto path = dir / "a" / "b" / "seg-000.ogg";
    std::uint16_t pre_skip = 0;
    {
        auto writer = new_writer(path, &pre_skip);
        for (std::size_t i = 0; i < 30; ++i) ASSERT_TRUE(writer.write_frame(audio_test::tone_frame(i)));
        ASSERT_TRUE(writer.finish_segment_file());
        EXPECT_EQ(writer.frames(), 30u);
        EXPECT_EQ(writer.packets(), 30u);
    }
    const auto pages = audio_test::read_pages(path);
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_TRUE(pages[0].bos());
    EXPECT_EQ(pages[0].granule, 0);
    ASSERT_EQ(pages[0].packets.size(), 1u);
    EXPECT_EQ(pages[0].packets[0], audio_test::expected_opus_head(pre_skip));
    EXPECT_FALSE(pages[1].bos());
    EXPECT_EQ(pages[1].granule, 0);
    ASSERT_EQ(pages[1].packets.size(), 1u);
    EXPECT_EQ(pages[1].packets[0], audio_test::expected_opus_tags());
    const std::size_t counts[] = {12, 12, 6};
    const std::int64_t granules[] = {12 * 960 + pre_skip, 24 * 960 + pre_skip, 30 * 960 + pre_skip};
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(pages[2 + p].packets.size(), counts[p]) << p;
        EXPECT_EQ(pages[2 + p].granule, granules[p]) << p;
        EXPECT_EQ(pages[2 + p].eos(), p == 2) << p;
        EXPECT_EQ(pages[2 + p].serial, pages[0].serial);
    }
    for (const auto& packet : audio_test::audio_packets(pages)) EXPECT_EQ(oggopus::opus_packet_duration(packet), 960u);

    const auto info = audio_test::run_opusinfo(path);
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;
    const auto decoded = audio_test::decode(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->vendor, "norvexia-recorder");
    EXPECT_EQ(decoded->comments, std::vector<std::string>{"ENCODER=norvexia-recorder 0.1.5"});
    EXPECT_EQ(decoded->left.size(), 30u * 960u - pre_skip);
}

TEST(OggOpusWriter, FinalPacketEndsTheStreamAloneOnItsPage) {
    testsupport::TempDir dir;
    const auto path = dir / "seg-000.ogg";
    {
        auto writer = new_writer(path);
        for (std::size_t i = 0; i < 13; ++i) ASSERT_TRUE(writer.write_frame(audio_test::tone_frame(i)));
        ASSERT_TRUE(writer.finish_segment_file());
    }
    const auto pages = audio_test::read_pages(path);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[2].packets.size(), 12u);
    EXPECT_FALSE(pages[2].eos());
    EXPECT_EQ(pages[3].packets.size(), 1u);
    EXPECT_TRUE(pages[3].eos());
}

TEST(OggPacketWriter, LargePacketsStillEndTheirPageWhereTheCallerSays) {
    // Twelve packets of 400 bytes make a page body above 4 KiB, where libogg would cut on its own.
    testsupport::TempDir dir;
    const auto path = dir / "big.ogg";
    {
        auto file = oggopus::BufferedFile::create(path);
        ASSERT_TRUE(file);
        oggopus::OggPacketWriter writer(std::move(*file), 7);
        // The first page of a stream holds its first packet alone, as our header does.
        ASSERT_TRUE(writer.write_packet(std::vector<unsigned char>(19, 0x01), 0, oggopus::PacketEnd::EndOfPage));
        const std::vector<unsigned char> packet(400, 0x5a);
        for (std::uint64_t i = 1; i <= 24; ++i) {
            const auto end = i == 24 ? oggopus::PacketEnd::EndOfStream
                             : i % 12 == 0 ? oggopus::PacketEnd::EndOfPage
                                           : oggopus::PacketEnd::Normal;
            ASSERT_TRUE(writer.write_packet(packet, i * 960, end));
        }
        ASSERT_TRUE(writer.flush());
    }
    const auto pages = audio_test::read_pages(path);
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(pages[i].packets.size(), 12u);
        EXPECT_EQ(pages[i].packets.front().size(), 400u);
        EXPECT_EQ(pages[i].granule, static_cast<std::int64_t>(i * 12 * 960));
    }
    EXPECT_TRUE(pages[2].eos());
}

TEST(OggOpusWriter, SegmentWithoutFramesGetsOneSilentEndPacket) {
    testsupport::TempDir dir;
    const auto path = dir / "seg-000.ogg";
    std::uint16_t pre_skip = 0;
    {
        auto writer = new_writer(path, &pre_skip);
        ASSERT_TRUE(writer.finish_segment_file());
        EXPECT_EQ(writer.frames(), 1u);
        // A second finish does nothing.
        ASSERT_TRUE(writer.finish_segment_file());
        EXPECT_EQ(writer.packets(), 1u);
    }
    const auto pages = audio_test::read_pages(path);
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(pages[2].packets.size(), 1u);
    EXPECT_TRUE(pages[2].eos());
    EXPECT_EQ(pages[2].granule, 960 + pre_skip);
    auto inspected = oggopus::inspect_ogg_opus(path);
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->packets, 1u);
    EXPECT_EQ(inspected->duration_ms, (960 - pre_skip) / 48);
}

TEST(OggOpusWriter, DroppingAnOpenWriterFinishesTheFile) {
    testsupport::TempDir dir;
    const auto path = dir / "seg-000.ogg";
    {
        auto writer = new_writer(path);
        for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(writer.write_frame(audio_test::tone_frame(i)));
    }
    const auto pages = audio_test::read_pages(path);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].packets.size(), 5u);
    EXPECT_TRUE(pages[2].eos());
}

double amplitude_of(const std::vector<float>& left, std::size_t from, std::size_t count) {
    double peak = 0.0;
    for (std::size_t i = from; i < from + count; ++i) peak = std::max(peak, std::abs(static_cast<double>(left[i])));
    return peak;
}

// Leading silence stays untouched, the first sound ramps in over one frame; after 25 silent frames the
// ramp is spent on the 26th, so sound in the 27th starts at full level.
TEST(OggOpusWriter, FadeInStartsAtTheFirstSoundOrAfterTwentyFiveSilentFrames) {
    struct Case {
        std::size_t silent_frames;
        std::size_t sound_frame;  // index of the first sounding frame
        bool ramped;
    };
    for (auto c : {Case{2, 2, true}, Case{0, 0, true}, Case{26, 26, false}, Case{25, 25, true}, Case{24, 24, true}}) {
        testsupport::TempDir dir;
        const auto path = dir / "seg-000.ogg";
        std::uint16_t pre_skip = 0;
        {
            auto writer = new_writer(path, &pre_skip);
            const std::vector<float> silence(oggopus::FRAME_FLOATS, 0.0f);
            for (std::size_t i = 0; i < c.silent_frames; ++i) ASSERT_TRUE(writer.write_frame(silence));
            for (std::size_t i = c.sound_frame; i < c.sound_frame + 10; ++i) {
                auto f = audio_test::tone_frame(i, 200.0, 200.0);
                ASSERT_TRUE(writer.write_frame(f));
            }
        }
        const auto decoded = audio_test::decode(path);
        ASSERT_TRUE(decoded);
        // Decoded sample k is input sample k once the pre-skip is dropped.
        const std::size_t start = c.sound_frame * 960;
        const double head = amplitude_of(decoded->left, start + 40, 120);
        const double tail = amplitude_of(decoded->left, start + 720, 200);
        if (c.sound_frame > 0) {
            EXPECT_LT(amplitude_of(decoded->left, 0, start - 100), 0.01) << c.silent_frames;
        }
        EXPECT_GT(tail, 0.4) << c.silent_frames;
        if (c.ramped) {
            EXPECT_LT(head, 0.12) << c.silent_frames;
        } else {
            EXPECT_GT(head, 0.3) << c.silent_frames;
        }
    }
}

TEST(OggOpusWriter, FadeRamps) {
    std::vector<float> in(oggopus::FRAME_FLOATS, 1.0f);
    oggopus::apply_fade_in(in);
    EXPECT_EQ(in[0], 0.0f);
    EXPECT_EQ(in[1], 0.0f);
    EXPECT_FLOAT_EQ(in[2 * 480], 0.5f);
    EXPECT_FLOAT_EQ(in[2 * 959 + 1], 959.0f / 960.0f);
    std::vector<float> out(oggopus::FRAME_FLOATS, 1.0f);
    oggopus::apply_fade_out(out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2 * 480], 0.5f);
    EXPECT_NEAR(out[2 * 959 + 1], 1.0f / 960.0f, 1e-6);
}

TEST(OggOpusWriter, ErrorTexts) {
    testsupport::TempDir dir;
    auto writer = new_writer(dir / "seg-000.ogg");
    const std::vector<float> short_frame(100, 0.0f);
    auto wrong = writer.write_frame(short_frame);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(error_text(wrong.error()), "rámec má 100 vzorků, čekám 1920");
    const std::vector<float> odd(3, 0.0f);
    auto partial = writer.write_opus_frame(odd, oggopus::PacketEnd::Normal);
    ASSERT_FALSE(partial);
    EXPECT_EQ(error_text(partial.error()), "Opus: 3 vzorků není celý rámec pro 2 kanály");
    const std::vector<float> one(1, 0.0f);
    EXPECT_EQ(error_text(writer.write_opus_frame(one, oggopus::PacketEnd::Normal).error()),
              "Opus: 1 vzorků není celý rámec pro 2 kanály");
    ASSERT_TRUE(writer.finish_segment_file());
    auto closed = writer.write_frame(audio_test::tone_frame(0));
    ASSERT_FALSE(closed);
    EXPECT_EQ(error_text(closed.error()), "segment je už uzavřený");
    ASSERT_TRUE(writer.take_encoder());
    auto taken = writer.write_opus_frame(audio_test::tone_frame(0), oggopus::PacketEnd::Normal);
    ASSERT_FALSE(taken);
    EXPECT_EQ(error_text(taken.error()), "enkodér už patří dalšímu segmentu");
}

TEST(OggOpusWriter, DroppingAWriterThatCannotFinishLogsAWarning) {
    testsupport::TempDir dir;
    const auto path = dir / "seg-000.ogg";
    testsupport::LogCapture logs;
    {
        auto writer = new_writer(path);
        for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(writer.write_frame(audio_test::tone_frame(i)));
        audio_test::FileSizeLimit limit(std::filesystem::file_size(path));
        OggOpusWriter dropped = std::move(writer);
    }
    EXPECT_EQ(logs.messages("recorder_audio::oggopus", spdlog::level::warn),
              std::vector<std::string>{"segment nelze uzavřít: stránku nelze uložit: File too large"});
}

TEST(OggOpusWriter, CreationFailures) {
    testsupport::TempDir dir;
    testsupport::FakeClock clock;
    {
        // A folder where a file stands: the system's error as an I/O error.
        std::ofstream(dir / "file").put('x');
        auto made = oggopus::create_ogg_segment(dir / "file" / "seg-000.ogg", 1, *opus::OpusEncoder::create(), 0);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().is<recorder_core::IoError>());
        EXPECT_EQ(error_text(made.error()), "io: Not a directory");
    }
    {
        auto made = oggopus::create_ogg_segment("/dev/full", 1, *opus::OpusEncoder::create(), 0);
        ASSERT_FALSE(made);
        EXPECT_EQ(error_text(made.error()), "hlavičku nelze uložit: No space left on device");
    }
}

TEST(StreamSerial, SameMillisecondGivesDifferentOddSerials) {
    testsupport::FakeClock clock;
    const auto a = oggopus::new_stream_serial(clock);
    const auto b = oggopus::new_stream_serial(clock);
    EXPECT_NE(a, b);
    EXPECT_EQ(a & 1u, 1u);
    EXPECT_EQ(b & 1u, 1u);
    // The counter term advances by 0x9E3779B1; setting the low bit moves the difference by at most one.
    const std::uint32_t step = b - a;
    EXPECT_LE(std::max(step, 0x9E3779B1u) - std::min(step, 0x9E3779B1u), 1u);
    // Before 1970 the time part is 0, as at the epoch itself: two serials taken one after the other at the
    // epoch and before it differ by the counter step alone.
    testsupport::FakeClock at_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(0)));
    testsupport::FakeClock before_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    const auto c = oggopus::new_stream_serial(at_epoch);
    const auto d = oggopus::new_stream_serial(before_epoch);
    EXPECT_LE(std::max(d - c, 0x9E3779B1u) - std::min(d - c, 0x9E3779B1u), 1u);
}

TEST(PacketDuration, FromTheTocByte) {
    struct Case {
        std::vector<unsigned char> packet;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {{}, 0},
        {{0 << 3}, 480},            // SILK 10 ms
        {{1 << 3}, 960},            // SILK 20 ms
        {{3 << 3}, 2880},           // SILK 60 ms
        {{12 << 3}, 480},           // hybrid 10 ms
        {{13 << 3}, 960},           // hybrid 20 ms
        {{16 << 3}, 120},           // CELT 2.5 ms
        {{31 << 3}, 960},           // CELT 20 ms
        {{(31 << 3) | 1}, 1920},    // two frames
        {{(31 << 3) | 2}, 1920},    // two frames, different sizes
        {{(31 << 3) | 3, 3}, 2880}, // code 3, three frames
        {{(31 << 3) | 3, 0}, 0},    // code 3 without frames
        {{(31 << 3) | 3}, 0},       // code 3 without its count byte
        {{(3 << 3) | 3, 3}, 0},     // 180 ms is more than a packet may hold
        {{(3 << 3) | 3, 2}, 5760},  // exactly 120 ms
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oggopus::opus_packet_duration(c.packet), c.samples)
            << (c.packet.empty() ? -1 : static_cast<int>(c.packet[0]));
    }
}

TEST(InspectOggOpus, CutMidPageKeepsWhatWasRead) {
    testsupport::TempDir dir;
    const auto path = dir / "seg-000.ogg";
    std::uint16_t pre_skip = 0;
    {
        auto writer = new_writer(path, &pre_skip);
        for (std::size_t i = 0; i < 30; ++i) ASSERT_TRUE(writer.write_frame(audio_test::tone_frame(i)));
    }
    auto whole = oggopus::inspect_ogg_opus(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->packets, 30u);
    EXPECT_EQ(whole->duration_ms, (30 * 960 - pre_skip) / 48);
    // Cut inside the fourth page (the second audio page).
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size - 200);
    testsupport::LogCapture logs;
    auto cut = oggopus::inspect_ogg_opus(path);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->packets, 24u);
    EXPECT_EQ(cut->duration_ms, (24 * 960 - pre_skip) / 48);
    const auto debug = logs.messages("recorder_audio::oggopus", spdlog::level::debug);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_TRUE(debug[0].starts_with(path.string() + ": konec souboru je nedopsaný (")) << debug[0];
}

TEST(InspectOggOpus, NotOggOpus) {
    testsupport::TempDir dir;
    std::ofstream(dir / "x.ogg") << "not an ogg file at all";
    auto r = oggopus::inspect_ogg_opus(dir / "x.ogg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), (dir / "x.ogg").string() + " není Ogg/Opus soubor");
    auto missing = oggopus::inspect_ogg_opus(dir / "none.ogg");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<recorder_core::IoError>());
}

}  // namespace
