#include <gtest/gtest.h>

#include <fstream>

#include "capture/tone_sink.hpp"
#include "capture/wav_format.hpp"
#include "recorder/recovery.hpp"
#include "recorder/segments.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "unreadable_folder.hpp"

namespace recorder_core::recorder {
namespace {

// Stands in for the Ogg/Opus format of the audio session: joins ".ogg" files by concatenation.
class ConcatOggFormat final : public capture::SegmentFormat {
public:
    std::string extension() const override { return "ogg"; }
    std::expected<capture::JoinReport, PlatformError> join(const std::vector<std::filesystem::path>& segments,
                                                           const std::filesystem::path& output) const override {
        std::filesystem::create_directories(output.parent_path());
        std::ofstream out(output, std::ios::binary);
        for (const auto& s : segments) out << std::ifstream(s, std::ios::binary).rdbuf();
        out.close();
        return capture::JoinReport{static_cast<std::int64_t>(segments.size()) * 1000,
                                   static_cast<std::int64_t>(std::filesystem::file_size(output)),
                                   {}};
    }
};

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { db_ = *queue::QueueDb::open(dir_ / "queue.sqlite3"); }

    void seed(const std::string& id, const std::string& state, std::int64_t created_at,
              std::optional<std::string> file_path = std::nullopt) {
        ASSERT_TRUE(db_->lock()->execute(
            "INSERT INTO recordings(id, started_at_ms, state, created_at, file_path, upload_attempts, next_attempt_at, "
            "last_error) VALUES (?1, ?2, ?3, ?4, ?5, 2, 999, 'server error 503 (busy)')",
            {id, created_at * 1000, state, created_at, queue::optional_text(file_path)}));
    }

    void tone_segments(const std::string& id, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(capture::write_tone_segment(segment_path(dir_.path(), id, i, "wav"), 100));
        }
    }

    void file(const std::filesystem::path& p, const std::string& content) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }

    queue::Recording row(const std::string& id) { return db_->get_recording(id).value().value(); }

    std::vector<std::string> recover(const capture::SegmentFormat& format) {
        auto restored = recover_orphans(*db_, dir_.path(), format);
        EXPECT_TRUE(restored.has_value()) << restored.error().display();
        return restored.value_or(std::vector<std::string>{});
    }

    testsupport::TempDir dir_;
    std::shared_ptr<queue::QueueDb> db_;
    capture::WavFormat wav_;
};

TEST_F(RecoveryTest, NothingToDo) {
    testsupport::LogCapture logs;
    seed("done", "published", 1);
    EXPECT_TRUE(recover(wav_).empty());
    EXPECT_TRUE(logs.records().empty());
    EXPECT_EQ(row("done").state, "published");
}

TEST_F(RecoveryTest, OpenRecordingsAreJoinedAndQueued) {
    seed("rec", "recording", 1);
    seed("enc", "encoding", 2);
    tone_segments("rec", 2);
    tone_segments("enc", 1);
    EXPECT_EQ(recover(wav_), (std::vector<std::string>{"rec", "enc"}));
    for (const char* id : {"rec", "enc"}) {
        const auto r = row(id);
        EXPECT_EQ(r.state, "queued");
        EXPECT_EQ(r.next_attempt_at, 0);
        EXPECT_EQ(r.file_path, (dir_ / "recordings" / (std::string(id) + ".wav")).string());
        EXPECT_FALSE(std::filesystem::exists(segment_folder(dir_.path(), id)));
    }
    EXPECT_EQ(row("rec").duration_ms, 200);
}

TEST_F(RecoveryTest, RecordingWithoutDataFails) {
    seed("empty", "recording", 1);
    std::filesystem::create_directories(segment_folder(dir_.path(), "empty"));
    seed("nofolder", "encoding", 2);
    EXPECT_TRUE(recover(wav_).empty());
    for (const char* id : {"empty", "nofolder"}) {
        EXPECT_EQ(row(id).state, "failed");
        EXPECT_EQ(row(id).last_error, "přerušeno — žádná data");
    }
    EXPECT_FALSE(std::filesystem::exists(segment_folder(dir_.path(), "empty")));
}

TEST_F(RecoveryTest, AFolderThatCannotBeReadIsLeftForTheNextStart) {
    seed("locked", "recording", 1);
    tone_segments("locked", 2);
    {
        testing::UnreadableFolder locked(segment_folder(dir_.path(), "locked"));
        locked.run([&] {
            testsupport::LogCapture logs;
            EXPECT_TRUE(recover(wav_).empty());
            EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn),
                      std::vector<std::string>{"obnova nahrávky locked selhala: io: Permission denied"});
        });
    }
    EXPECT_EQ(row("locked").state, "recording");
    EXPECT_EQ(row("locked").last_error, "server error 503 (busy)");
    // Once the folder can be read again, the recording is joined whole.
    EXPECT_EQ(recover(wav_), std::vector<std::string>{"locked"});
    EXPECT_EQ(row("locked").state, "queued");
    EXPECT_EQ(row("locked").duration_ms, 200);
}

TEST_F(RecoveryTest, AnEmptySegmentLeftByAFullDiskDoesNotCostTheRecording) {
    seed("cut", "recording", 1);
    tone_segments("cut", 2);
    file(segment_path(dir_.path(), "cut", 2, "wav"), "");
    EXPECT_EQ(recover(wav_), std::vector<std::string>{"cut"});
    EXPECT_EQ(row("cut").state, "queued");
    EXPECT_EQ(row("cut").duration_ms, 200);
    // What could not be read stays on the disk.
    EXPECT_TRUE(std::filesystem::exists(segment_path(dir_.path(), "cut", 2, "wav")));
}

TEST_F(RecoveryTest, SegmentsOfAnotherFormatWaitForAMatchingRun) {
    seed("ogg", "recording", 1);
    file(segment_path(dir_.path(), "ogg", 0, "ogg"), "OggS-a");
    file(segment_path(dir_.path(), "ogg", 1, "ogg"), "OggS-b");
    {
        testsupport::LogCapture logs;
        EXPECT_TRUE(recover(wav_).empty());
        const auto folder = segment_folder(dir_.path(), "ogg");
        EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn),
                  std::vector<std::string>{"nahrávka ogg má segmenty v jiném formátu než .wav — nechávám je na disku (" +
                                           folder.string() + ")"});
        EXPECT_EQ(row("ogg").state, "failed");
        EXPECT_EQ(row("ogg").last_error,
                  "přerušeno — segmenty jsou v jiném formátu, než umí aktuální nahrávací vrstva");
        EXPECT_TRUE(std::filesystem::exists(folder));
    }
    // A later run that writes Ogg segments rebuilds it from the failed rows.
    testsupport::LogCapture logs;
    EXPECT_EQ(recover(ConcatOggFormat()), std::vector<std::string>{"ogg"});
    EXPECT_EQ(row("ogg").state, "queued");
    EXPECT_EQ(row("ogg").duration_ms, 2000);
    EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::info),
              std::vector<std::string>{"nahrávka ogg znovu zakódována ze segmentů"});
}

TEST_F(RecoveryTest, InterruptedUploadsAreDueAtOnce) {
    seed("second", "uploading", 20, "/x/second.wav");
    seed("first", "uploading", 10, "/x/first.wav");
    EXPECT_EQ(recover(wav_), (std::vector<std::string>{"first", "second"}));
    const auto r = row("first");
    EXPECT_EQ(r.state, "queued");
    EXPECT_EQ(r.next_attempt_at, 0);
    EXPECT_EQ(r.upload_attempts, 2);
    EXPECT_EQ(r.last_error, "server error 503 (busy)");
}

TEST_F(RecoveryTest, FailedRowWithAFileIsNotTouched) {
    seed("kept", "failed", 1, "/x/kept.wav");
    tone_segments("kept", 1);
    EXPECT_TRUE(recover(wav_).empty());
    EXPECT_EQ(row("kept").state, "failed");
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), "kept")));
}

TEST_F(RecoveryTest, UnjoinableSegmentsAreTriedTwiceAndKept) {
    testsupport::LogCapture logs;
    seed("broken", "recording", 1);
    file(segment_path(dir_.path(), "broken", 0, "wav"), "not a wav file");
    EXPECT_TRUE(recover(wav_).empty());
    EXPECT_EQ(row("broken").state, "failed");
    EXPECT_EQ(row("broken").last_error, "audio: no RIFF tag found");
    EXPECT_EQ(logs.messages("recorder_core::recorder", spdlog::level::warn),
              (std::vector<std::string>{"obnova nahrávky broken selhala: audio: no RIFF tag found",
                                        "nahrávku broken nelze znovu zakódovat: audio: no RIFF tag found"}));
    EXPECT_TRUE(std::filesystem::exists(segment_folder(dir_.path(), "broken")));
}

TEST_F(RecoveryTest, RestoredIdsKeepThePassOrder) {
    seed("upload", "uploading", 1, "/x/u.wav");
    seed("failed", "failed", 2);
    tone_segments("failed", 1);
    seed("open", "recording", 3);
    tone_segments("open", 1);
    EXPECT_EQ(recover(wav_), (std::vector<std::string>{"open", "failed", "upload"}));
    // Running it again finds nothing left to do.
    EXPECT_TRUE(recover(wav_).empty());
}

TEST_F(RecoveryTest, DatabaseFailureWhileMarkingEndsTheRecovery) {
    seed("a", "recording", 1);
    seed("b", "uploading", 2, "/x/b.wav");
    ASSERT_TRUE(db_->lock()->execute(
        "CREATE TRIGGER no_fail BEFORE UPDATE OF state ON recordings WHEN NEW.state = 'failed' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
        {}));
    auto restored = recover_orphans(*db_, dir_.path(), wav_);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().display(), "db: disk I/O error");
    EXPECT_EQ(row("b").state, "uploading");
}

}  // namespace
}  // namespace recorder_core::recorder
