#include <gtest/gtest.h>

#include <fstream>

#include "capture/wav_file.hpp"
#include "recorder/finalize.hpp"
#include "recorder/recorder.hpp"
#include "recorder/segments.hpp"
#include "test_sinks.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/tone.hpp"
#include "unreadable_folder.hpp"

namespace recorder_core::recorder {
namespace {

using namespace std::chrono_literals;
using testing::FlakySink;

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = QueueDbOrDie();
        recorder_ = std::make_unique<Recorder>(
            dir_.path(), db_, std::make_unique<FlakySink>(clock_, switches_),
            [this](RecorderEvent e) { events_.push_back(std::move(e)); }, clock_);
    }

    std::shared_ptr<queue::QueueDb> QueueDbOrDie() {
        auto db = queue::QueueDb::open(dir_ / "queue.sqlite3");
        EXPECT_TRUE(db.has_value());
        return *db;
    }

    std::vector<nlohmann::ordered_json> event_json() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : events_) out.push_back(to_json(e));
        return out;
    }

    std::vector<std::string> event_types() const {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            const auto j = to_json(e);
            out.push_back(j["type"].get<std::string>() + (j.contains("state") ? ":" + j["state"].get<std::string>() : ""));
        }
        return out;
    }

    queue::Recording row(const std::string& id) { return db_->get_recording(id).value().value(); }

    // A recording with one finished segment, paused, ready to be finalized by hand.
    std::string paused_recording_of_one_second() {
        auto id = recorder_->start(std::nullopt).value();
        clock_->advance(std::chrono::seconds(1));
        EXPECT_TRUE(recorder_->pause());
        std::filesystem::create_directories(dir_ / "recordings");
        return id;
    }

    testsupport::TempDir dir_;
    std::shared_ptr<testsupport::FakeClock> clock_ = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<FlakySink::Switches> switches_ = std::make_shared<FlakySink::Switches>();
    std::shared_ptr<queue::QueueDb> db_;
    std::vector<RecorderEvent> events_;
    std::unique_ptr<Recorder> recorder_;
};

TEST_F(RecorderTest, RecordPauseResumeStopQueuesOneJoinedFile) {
    const auto wall_start = clock_->wall_now();
    auto id = recorder_->start("Porada týmu");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');  // UUID version 4
    queue::Recording started;
    started.id = *id;
    started.started_at_ms = unix_ms(wall_start);
    started.title_hint = "Porada týmu";
    started.state = "recording";
    started.created_at = unix_s(wall_start);
    EXPECT_EQ(row(*id), started);
    clock_->advance(3s);
    ASSERT_TRUE(recorder_->pause());
    clock_->advance(1500ms);  // paused time is not recorded
    EXPECT_EQ(recorder_->snapshot(), (RecorderSnapshot{"paused", *id, 3000}));
    ASSERT_TRUE(recorder_->resume());
    clock_->advance(2s);
    EXPECT_EQ(recorder_->snapshot(), (RecorderSnapshot{"recording", *id, 5000}));

    auto queued = recorder_->stop();
    ASSERT_TRUE(queued.has_value()) << queued.error().display();
    EXPECT_EQ(recorder_->snapshot(), RecorderSnapshot{});

    const auto joined = dir_ / "recordings" / (*id + ".wav");
    EXPECT_EQ(queued->state, "queued");
    EXPECT_EQ(queued->file_path, joined.string());
    EXPECT_EQ(queued->file_size, static_cast<std::int64_t>(std::filesystem::file_size(joined)));
    EXPECT_EQ(queued->duration_ms, 5000);
    EXPECT_EQ(queued->title_hint, "Porada týmu");
    EXPECT_EQ(queued->started_at_ms, unix_ms(wall_start));
    EXPECT_EQ(queued->next_attempt_at, 0);
    EXPECT_FALSE(std::filesystem::exists(segment_folder(dir_.path(), *id)));

    // The joined file holds both running stretches and the two tones on their channels.
    auto reader = capture::WavReader::open(joined);
    ASSERT_TRUE(reader.has_value());
    std::vector<std::int16_t> samples(reader->sample_count());
    ASSERT_EQ(reader->read(samples).value(), samples.size());
    EXPECT_EQ(samples.size(), 5u * 16000 * 2);
    const auto left = testsupport::channel(samples, 2, 0);
    const auto right = testsupport::channel(samples, 2, 1);
    EXPECT_NEAR(testsupport::tone_amplitude(left, 16000, 440), 0.5, 0.01);
    EXPECT_LT(testsupport::tone_amplitude(left, 16000, 220), 0.01);
    EXPECT_NEAR(testsupport::tone_amplitude(right, 16000, 220), 0.25, 0.01);
    EXPECT_LT(testsupport::tone_amplitude(right, 16000, 440), 0.01);

    const std::vector<nlohmann::ordered_json> expected = {
        {{"type", "state_changed"}, {"state", "recording"}, {"rec_id", *id}, {"elapsed_ms", 0}},
        {{"type", "state_changed"}, {"state", "paused"}, {"rec_id", *id}, {"elapsed_ms", 3000}},
        {{"type", "state_changed"}, {"state", "recording"}, {"rec_id", *id}, {"elapsed_ms", 3000}},
        {{"type", "state_changed"}, {"state", "encoding"}, {"rec_id", *id}, {"elapsed_ms", 5000}},
        {{"type", "recording_queued"}, {"rec_id", *id}},
        {{"type", "state_changed"}, {"state", "idle"}, {"rec_id", nullptr}, {"elapsed_ms", nullptr}},
    };
    EXPECT_EQ(event_json(), expected);
    EXPECT_EQ(event_json().back().dump(), R"({"type":"state_changed","state":"idle","rec_id":null,"elapsed_ms":null})");
}

TEST_F(RecorderTest, EachStretchIsOneSegment) {
    auto id = recorder_->start(std::nullopt).value();
    for (int i = 0; i < 2; ++i) {
        clock_->advance(100ms);
        ASSERT_TRUE(recorder_->pause());
        ASSERT_TRUE(recorder_->resume());
    }
    clock_->advance(100ms);
    ASSERT_TRUE(recorder_->pause());
    const auto folder = segment_folder(dir_.path(), id);
    std::vector<std::string> files;
    const auto listed = list_segments(folder, "wav");
    for (const auto& p : listed.value()) files.push_back(p.filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"seg-000.wav", "seg-001.wav", "seg-002.wav"}));
    // Stop while paused does not touch the sink and keeps the elapsed time of the pause.
    const int finishes = switches_->finishes;
    auto queued = recorder_->stop();
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(switches_->finishes, finishes);
    EXPECT_EQ(queued->duration_ms, 300);
    EXPECT_EQ(std::get<event::StateChanged>(events_[events_.size() - 3]).snapshot.elapsed_ms, 300);
}

TEST_F(RecorderTest, RefusalsChangeNothing) {
    struct Case {
        std::string setup;  // "idle", "recording", "paused"
        std::string operation;
        std::string text;  // "{}" stands for the running id
    };
    const std::vector<Case> cases = {
        {"idle", "pause", "nic se nenahrává"},
        {"idle", "resume", "nic se nenahrává"},
        {"idle", "stop", "nic se nenahrává"},
        {"recording", "start", "nahrávání už běží ({})"},
        {"recording", "resume", "nahrávání není pozastavené"},
        {"paused", "start", "nahrávání už běží ({})"},
        {"paused", "pause", "nahrávání je už pozastavené"},
    };
    for (const auto& c : cases) {
        SetUp();
        std::string id;
        if (c.setup != "idle") id = recorder_->start(std::nullopt).value();
        if (c.setup == "paused") {
            ASSERT_TRUE(recorder_->pause());
        }
        const auto before = recorder_->snapshot();
        const std::size_t events = events_.size();

        std::optional<CoreError> error;
        if (c.operation == "start") error = recorder_->start(std::nullopt).error();
        if (c.operation == "pause") error = recorder_->pause().error();
        if (c.operation == "resume") error = recorder_->resume().error();
        if (c.operation == "stop") error = recorder_->stop().error();

        std::string text = c.text;
        if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, id);
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->is<StateText>()) << c.setup << " " << c.operation;
        EXPECT_EQ(error->display(), text) << c.setup << " " << c.operation;
        EXPECT_EQ(recorder_->snapshot(), before);
        EXPECT_EQ(events_.size(), events);
    }
}

TEST_F(RecorderTest, StartWhileEncodingIsRefused) {
    // The stop's listener sees the recorder in "encoding" and tries to start.
    std::optional<std::string> refusal;
    Recorder* self = nullptr;
    Recorder recorder(dir_.path(), db_, std::make_unique<FlakySink>(clock_, switches_), [&](RecorderEvent e) {
        auto* changed = std::get_if<event::StateChanged>(&e);
        if (changed && changed->snapshot.state == "encoding") refusal = self->start(std::nullopt).error().display();
    });
    self = &recorder;
    ASSERT_TRUE(recorder.start(std::nullopt));
    ASSERT_TRUE(recorder.stop());
    EXPECT_EQ(refusal, "zpracovávám předchozí nahrávku, zkus to za chvíli");
}

TEST_F(RecorderTest, FirstSegmentFailureMarksTheRowFailed) {
    switches_->fail_start = true;
    auto started = recorder_->start(std::nullopt);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().is<PlatformError>());
    EXPECT_EQ(started.error().display(), "zařízení nelze otevřít");
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_TRUE(events_.empty());
    auto rows = db_->query_recordings(std::string("SELECT ") + queue::recording_columns + " FROM recordings");
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].state, "failed");
    EXPECT_EQ((*rows)[0].last_error, "zařízení nelze otevřít");
    EXPECT_EQ((*rows)[0].upload_attempts, 0);
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), (*rows)[0].id)));
}

TEST_F(RecorderTest, FailedResumeStaysPausedAndRetriesTheSameSegment) {
    auto id = recorder_->start(std::nullopt).value();
    clock_->advance(200ms);
    ASSERT_TRUE(recorder_->pause());
    switches_->fail_start = true;
    ASSERT_FALSE(recorder_->resume().has_value());
    EXPECT_EQ(recorder_->snapshot().state, "paused");
    switches_->fail_start = false;
    ASSERT_TRUE(recorder_->resume());
    clock_->advance(200ms);
    ASSERT_TRUE(recorder_->pause());
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), id) / "seg-001.wav"));
    EXPECT_FALSE(std::filesystem::exists(segment_folder(dir_.path(), id) / "seg-002.wav"));
}

TEST_F(RecorderTest, FailedPauseStillEndsTheStretch) {
    auto id = recorder_->start(std::nullopt).value();
    clock_->advance(1s);
    switches_->fail_finish = true;
    auto paused = recorder_->pause();
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(paused.error().display(), "disk je plný");
    // Not stuck: the recording is paused and can be resumed and stopped.
    EXPECT_EQ(recorder_->snapshot(), (RecorderSnapshot{"paused", id, 1000}));
    EXPECT_EQ(std::get<event::StateChanged>(events_.back()).snapshot.state, "paused");
    switches_->fail_finish = false;
    ASSERT_TRUE(recorder_->resume());
    clock_->advance(1s);
    auto queued = recorder_->stop();
    ASSERT_TRUE(queued.has_value()) << queued.error().display();
    EXPECT_EQ(queued->duration_ms, 1000);  // only the segment that reached the disk
}

TEST_F(RecorderTest, FailedLastSegmentStillQueuesWhatIsOnDisk) {
    testsupport::LogCapture logs;
    auto id = recorder_->start(std::nullopt).value();
    clock_->advance(2s);
    ASSERT_TRUE(recorder_->pause());
    ASSERT_TRUE(recorder_->resume());
    clock_->advance(1s);
    switches_->fail_finish = true;
    auto queued = recorder_->stop();
    ASSERT_TRUE(queued.has_value()) << queued.error().display();
    EXPECT_EQ(queued->duration_ms, 2000);
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_EQ(event_types(), (std::vector<std::string>{"state_changed:recording", "state_changed:paused",
                                                       "state_changed:recording", "state_changed:encoding",
                                                       "recording_queued", "state_changed:idle"}));
    EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn),
              std::vector<std::string>{"poslední segment nahrávky " + id + " nelze uzavřít: disk je plný"});
}

TEST_F(RecorderTest, EmptyRecordingFailsAndEndsIdle) {
    auto id = recorder_->start(std::nullopt).value();
    switches_->fail_finish = true;
    auto stopped = recorder_->stop();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().display(), "přerušeno — žádná data");
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_EQ(row(id).state, "failed");
    EXPECT_EQ(row(id).last_error, "přerušeno — žádná data");
    EXPECT_EQ(event_types(), (std::vector<std::string>{"state_changed:recording", "state_changed:encoding",
                                                       "state_changed:idle"}));
}

TEST_F(RecorderTest, ForeignSegmentsAreKept) {
    auto id = recorder_->start(std::nullopt).value();
    switches_->fail_finish = true;
    std::ofstream(segment_folder(dir_.path(), id) / "seg-000.ogg") << "OggS";
    auto stopped = recorder_->stop();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().display(),
              "přerušeno — segmenty jsou v jiném formátu, než umí aktuální nahrávací vrstva");
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), id) / "seg-000.ogg"));
}

TEST_F(RecorderTest, AnUnreadableSegmentFolderLeavesTheRowForRecovery) {
    const auto id = recorder_->start(std::nullopt).value();
    clock_->advance(1s);
    ASSERT_TRUE(recorder_->pause());
    const auto segment = segment_folder(dir_.path(), id) / "seg-000.wav";
    {
        testing::UnreadableFolder locked(segment_folder(dir_.path(), id));
        locked.run([&] {
            auto stopped = recorder_->stop();
            ASSERT_FALSE(stopped.has_value());
            EXPECT_TRUE(stopped.error().is<IoError>()) << stopped.error().display();
        });
    }
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_EQ(row(id).state, "encoding");
    EXPECT_EQ(row(id).last_error, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(segment));
}

TEST_F(RecorderTest, StopEndsIdleWhenTheRowCannotBeMarkedEncoding) {
    ASSERT_TRUE(db_->lock()->execute(
        "CREATE TRIGGER no_encoding BEFORE UPDATE OF state ON recordings WHEN NEW.state = 'encoding' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
        {}));
    testsupport::LogCapture logs;
    auto id = recorder_->start(std::nullopt).value();
    clock_->advance(1s);
    auto queued = recorder_->stop();
    ASSERT_TRUE(queued.has_value()) << queued.error().display();
    EXPECT_EQ(queued->state, "queued");
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn).size(), 1u);
    EXPECT_TRUE(recorder_->start(std::nullopt).has_value());
}

TEST_F(RecorderTest, DatabaseFailureAtStartLeavesTheRecorderIdle) {
    ASSERT_TRUE(db_->lock()->execute("DROP TABLE recordings", {}));
    auto started = recorder_->start(std::nullopt);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().is<SqliteError>());
    EXPECT_EQ(recorder_->snapshot().state, "idle");
    EXPECT_EQ(switches_->starts, 0);
}

// A format whose join reports that it could not open one of the segments.
class PartialFormat final : public capture::SegmentFormat {
public:
    std::string extension() const override { return "wav"; }
    std::expected<capture::JoinReport, PlatformError> join(const std::vector<std::filesystem::path>& segments,
                                                           const std::filesystem::path& output) const override {
        std::ofstream(output) << "joined";
        return capture::JoinReport{1000, 6, {segments.back()}};
    }
};

TEST_F(RecorderTest, SegmentsTheJoinCouldNotOpenAreKept) {
    testsupport::LogCapture logs;
    const auto id = paused_recording_of_one_second();
    auto queued = finalize_recording(*db_, dir_.path(), id, PartialFormat());
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->state, "queued");
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), id) / "seg-000.wav"));
    EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn).size(), 1u);
}

// A format whose join claims success but leaves no file behind, so the joined file cannot be synced.
class VanishingFormat final : public capture::SegmentFormat {
public:
    std::string extension() const override { return "wav"; }
    std::expected<capture::JoinReport, PlatformError> join(const std::vector<std::filesystem::path>&,
                                                           const std::filesystem::path&) const override {
        return capture::JoinReport{1000, 6, {}};
    }
};

TEST_F(RecorderTest, SegmentsStayUntilTheJoinedFileIsOnTheDisk) {
    testsupport::LogCapture logs;
    const auto id = paused_recording_of_one_second();
    auto queued = finalize_recording(*db_, dir_.path(), id, VanishingFormat());
    ASSERT_TRUE(queued.has_value());
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), id) / "seg-000.wav"));
    const auto warnings = logs.messages("recorder_core::recorder", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("nahrávku " + id + " nelze uložit na disk (")) << warnings[0];
}

TEST(PathText, KeepsWellFormedUtf8AndReplacesEverythingElse) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string raw;
        std::string stored;
    } cases[] = {
        {"/home/jana/Nahrávky/a.ogg", "/home/jana/Nahrávky/a.ogg"},
        {"/d/\xF0\x9F\x8E\x99.ogg", "/d/\xF0\x9F\x8E\x99.ogg"},  // four-byte sequence
        {"/d\xFF/a", "/d" + fffd + "/a"},                                 // never a UTF-8 byte
        {"/d\xC0\x80", "/d" + fffd + fffd},                             // overlong NUL
        {"/d\xE0\x80\xAF", "/d" + fffd + fffd + fffd},                 // overlong '/'
        {"/d\xED\xA0\x80", "/d" + fffd + fffd + fffd},                 // surrogate half
        {"/d\xF4\x90\x80\x80", "/d" + fffd + fffd + fffd + fffd},     // above U+10FFFF
        {"/d\xF5\x80\x80\x80", "/d" + fffd + fffd + fffd + fffd},     // lead byte out of range
        {"/d\xC3", "/d" + fffd},                                          // cut short at the end
    };
    for (const auto& c : cases) {
        const std::string stored = path_text(std::filesystem::path(c.raw));
        EXPECT_EQ(stored, c.stored) << c.raw;
        EXPECT_NO_THROW((void)nlohmann::json(stored).dump()) << c.raw;
    }
}

}  // namespace
}  // namespace recorder_core::recorder
