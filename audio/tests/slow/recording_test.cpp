#include <chrono>
#include <iostream>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/audio_session.hpp"
#include "opus/opus_encoder.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder.hpp"
#include "support/ogg_file.hpp"
#include "support/test_capture_backend.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace recorder_audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using audio_test::SampleType;
using audio_test::SourceSpec;

// What the segments looked like just before the join consumed them.
struct SegmentHeaders {
    std::mutex lock;
    std::vector<std::uint16_t> pre_skips;
};

// The audio session's own format, looking at each segment's identification header before joining.
class InspectingFormat final : public recorder_core::capture::SegmentFormat {
public:
    InspectingFormat(std::shared_ptr<const recorder_core::capture::SegmentFormat> inner,
                     std::shared_ptr<SegmentHeaders> headers)
        : inner_(std::move(inner)), headers_(std::move(headers)) {}
    std::string extension() const override { return inner_->extension(); }
    std::expected<recorder_core::capture::JoinReport, recorder_core::PlatformError> join(
        const std::vector<fs::path>& segments, const fs::path& output) const override {
        std::lock_guard guard(headers_->lock);
        for (const auto& s : segments) {
            const auto head = audio_test::read_pages(s).at(0).packets.at(0);
            headers_->pre_skips.push_back(static_cast<std::uint16_t>(head[10] | (head[11] << 8)));
        }
        return inner_->join(segments, output);
    }

private:
    std::shared_ptr<const recorder_core::capture::SegmentFormat> inner_;
    std::shared_ptr<SegmentHeaders> headers_;
};

class InspectingSink final : public recorder_core::capture::SegmentSink {
public:
    InspectingSink(std::unique_ptr<capture::AudioSession> session, std::shared_ptr<SegmentHeaders> headers)
        : session_(std::move(session)), format_(std::make_shared<InspectingFormat>(session_->format(), std::move(headers))) {}
    std::expected<void, recorder_core::PlatformError> start_segment(const fs::path& path) override {
        return session_->start_segment(path);
    }
    std::expected<void, recorder_core::PlatformError> finish_segment() override { return session_->finish_segment(); }
    recorder_core::capture::Levels levels() const override { return session_->levels(); }
    std::shared_ptr<const recorder_core::capture::SegmentFormat> format() const override { return format_; }
    std::optional<std::string> problem() const override { return session_->problem(); }
    bool writer_failed() const override { return session_->writer_failed(); }

private:
    std::unique_ptr<capture::AudioSession> session_;
    std::shared_ptr<const recorder_core::capture::SegmentFormat> format_;
};

struct Devices {
    SourceSpec microphone;
    SourceSpec system;
};

void PrintTo(const Devices& d, std::ostream* os) {
    *os << "microphone " << d.microphone.rate << " Hz " << audio_test::sample_type_name(d.microphone.type) << ", system "
        << d.system.rate << " Hz " << audio_test::sample_type_name(d.system.type);
}

class Recording : public ::testing::TestWithParam<Devices> {};

std::span<const float> window(const std::vector<float>& samples, double from_s, double to_s) {
    const auto from = static_cast<std::size_t>(from_s * 48000);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(to_s * 48000));
    return std::span<const float>(samples).subspan(from, to - from);
}

// Start, 3 s, pause, 2 s, resume, 1 s, stop: one joined file, one encoder stream, microphone left only and
// system sound right only.
TEST_P(Recording, ThroughTheRecorderIntoOneJoinedFile) {
    const Devices devices = GetParam();
    testsupport::TempDir dir;
    auto db = recorder_core::queue::QueueDb::open(dir / "queue.sqlite3");
    ASSERT_TRUE(db);
    audio_test::BackendConfig config;
    config.microphone = devices.microphone;
    config.system = devices.system;
    auto headers = std::make_shared<SegmentHeaders>();
    auto session = std::make_unique<capture::AudioSession>(
        std::make_unique<audio_test::TestCaptureBackend>(config, recorder_core::system_clock()));
    std::mutex events_lock;
    std::vector<recorder_core::recorder::RecorderSnapshot> snapshots;
    recorder_core::recorder::Recorder recorder(
        dir.path(), *db, std::make_unique<InspectingSink>(std::move(session), headers),
        [&](recorder_core::recorder::RecorderEvent event) {
            if (auto* changed = std::get_if<recorder_core::recorder::event::StateChanged>(&event)) {
                std::lock_guard guard(events_lock);
                snapshots.push_back(changed->snapshot);
            }
        });

    ASSERT_TRUE(recorder.start(std::nullopt));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(recorder.pause());
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(recorder.resume());
    std::this_thread::sleep_for(1s);
    auto row = recorder.stop();
    ASSERT_TRUE(row) << row.error().display();
    ASSERT_TRUE(row->file_path);
    const fs::path file = *row->file_path;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(file.extension(), ".ogg");

    std::int64_t recorded_ms = 0;
    for (const auto& s : snapshots) {
        if (s.state == "encoding") recorded_ms = s.elapsed_ms;
    }
    ASSERT_GT(recorded_ms, 3900);

    const auto look = opus::OpusEncoder::create()->pre_skip();
    EXPECT_EQ(headers->pre_skips, (std::vector<std::uint16_t>{look, 0}));

    const auto info = audio_test::run_opusinfo(file);
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(info.output.find("WARNING"), std::string::npos) << info.output;

    const auto pages = audio_test::read_pages(file);
    ASSERT_GT(pages.size(), 3u);
    EXPECT_TRUE(pages[0].bos());
    EXPECT_EQ(pages[0].packets, std::vector<std::vector<unsigned char>>{audio_test::expected_opus_head(look)});
    EXPECT_EQ(pages[1].packets, std::vector<std::vector<unsigned char>>{audio_test::expected_opus_tags()});
    std::int64_t packets = 0;
    for (std::size_t p = 2; p < pages.size(); ++p) {
        const bool last = p + 1 == pages.size();
        if (!last) {
            EXPECT_EQ(pages[p].packets.size(), 12u) << p;
        }
        packets += static_cast<std::int64_t>(pages[p].packets.size());
        EXPECT_EQ(pages[p].granule, packets * 960) << p;
        EXPECT_EQ(pages[p].eos(), last) << p;
    }

    const auto decoded = audio_test::decode(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, 2);
    const double decoded_ms = decoded->seconds() * 1000.0;
    std::cout << "recorded " << recorded_ms << " ms, decoded " << decoded_ms << " ms\n";
    // Each segment writes the whole 20 ms frames due when it stops, and the stream's first 6.5 ms are the
    // encoder's look-ahead: the sound may fall short of the recorder's clock by under a frame per segment plus
    // the look-ahead. It may run longer by a frame per segment plus the time between the recorder reading its
    // clock and the writer hearing of the pause or stop, which a loaded machine stretches to tens of ms; a
    // segment counted twice or a pause recorded would be seconds.
    const double look_ms = look / 48.0;
    const double segments = static_cast<double>(headers->pre_skips.size());
    EXPECT_GE(decoded_ms, static_cast<double>(recorded_ms) - 20.0 * segments - look_ms);
    EXPECT_LE(decoded_ms, static_cast<double>(recorded_ms) + 20.0 * segments + 200.0);
    EXPECT_EQ(row->duration_ms, static_cast<std::int64_t>(decoded->left.size() / 48));

    // Opus codes the two channels jointly at this bit rate, so a trace of each tone (about 30 dB down)
    // reaches the other channel; a swap or a mix of the sources would put half the level there.
    const double stretches[][2] = {{0.3, 2.7}, {3.3, 3.8}};
    for (const auto& s : stretches) {
        const auto left = window(decoded->left, s[0], s[1]);
        const auto right = window(decoded->right, s[0], s[1]);
        EXPECT_GT(audio_test::tone_level(left, 1000.0), 0.3) << s[0];
        EXPECT_LT(audio_test::tone_level(left, 440.0), 0.05) << s[0];
        EXPECT_LT(audio_test::tone_level(left, 3000.0), 0.05) << s[0];
        EXPECT_GT(audio_test::tone_level(right, 440.0), 0.3) << s[0];
        EXPECT_LT(audio_test::tone_level(right, 1000.0), 0.05) << s[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceRatesAndSampleTypes, Recording,
    ::testing::Values(Devices{{44100, SampleType::I16, 1, 1000.0}, {48000, SampleType::F32, 2, 440.0}},
                      Devices{{48000, SampleType::F32, 2, 1000.0}, {44100, SampleType::I16, 2, 440.0}},
                      Devices{{44100, SampleType::U16, 1, 1000.0}, {48000, SampleType::I32, 2, 440.0}},
                      Devices{{48000, SampleType::I32, 2, 1000.0}, {44100, SampleType::U16, 1, 440.0}}),
    [](const ::testing::TestParamInfo<Devices>& info) {
        return fmt::format("mic_{}_{}_system_{}_{}", info.param.microphone.rate,
                           audio_test::sample_type_name(info.param.microphone.type), info.param.system.rate,
                           audio_test::sample_type_name(info.param.system.type));
    });

}  // namespace
