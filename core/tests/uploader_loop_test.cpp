// The uploader loop's timing on fake time: a pass, the status poll every 60 s, the retention sweep every
// hour, each timer set before its job runs, and a 3 s idle wait that the stop ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "testsupport/log_capture.hpp"
#include "uploader_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
using uploader_test::NewRecording;
using uploader_test::UploaderFixture;

// Fake time that only the loop's sleeps (and the test's server) move. Each call the loop makes is noted:
// 'N' for the monotonic `now` the job timers read, 'S' for one sleep, so the shape of the loop can be read.
class LoopClock final : public recorder_core::Clock {
public:
    explicit LoopClock(std::shared_ptr<testsupport::FakeClock> fake) : fake_(std::move(fake)), start_(fake_->now()) {}

    Instant now() const override {
        note('N', 0ns);
        return fake_->now();
    }
    WallTime wall_now() const override { return fake_->wall_now(); }
    void sleep_for(std::chrono::nanoseconds duration) const override {
        note('S', duration);
        if (on_sleep) on_sleep();
        fake_->advance(duration);
    }

    // Fake seconds since the loop started, to the millisecond.
    double elapsed_s() const { return std::chrono::duration<double>(fake_->now() - start_).count(); }
    // The idle waits: every run of sleeps between two reads of the timers, as their slices.
    std::vector<std::vector<std::chrono::nanoseconds>> idle_waits() const {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<std::chrono::nanoseconds>> waits;
        bool in_wait = false;
        for (const auto& [kind, slept] : calls_) {
            if (kind == 'S') {
                if (!in_wait) waits.emplace_back();
                waits.back().push_back(slept);
            }
            in_wait = kind == 'S';
        }
        return waits;
    }
    std::size_t sleeps() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [](auto& c) { return c.first == 'S'; }));
    }
    bool first_slice_of_a_wait() const {
        std::lock_guard lock(mutex_);
        return calls_.size() < 2 || calls_[calls_.size() - 2].first != 'S';
    }

    // Runs on the loop's thread as each sleep begins.
    std::function<void()> on_sleep;

private:
    void note(char kind, std::chrono::nanoseconds slept) const {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(kind, slept);
    }

    std::shared_ptr<testsupport::FakeClock> fake_;
    Instant start_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<char, std::chrono::nanoseconds>> calls_;
};

struct LoopFixture : UploaderFixture {
    std::shared_ptr<LoopClock> loop_clock = std::make_shared<LoopClock>(clock);

    LoopFixture() {
        uploader = std::make_unique<recorder_core::uploader::Uploader>(recorder_core::uploader::UploaderConfig{}, db,
                                                                       api, log.listener(), stop, done, loop_clock);
    }
};

TEST(UploaderLoop, PollEveryMinuteSweepEveryHourTimersSetBeforeTheJob) {
    LoopFixture f;
    // Every status request takes 10 s of fake time: a timer set after its job would move each poll 10 s on.
    std::mutex mutex;
    std::vector<double> polls;
    f.server.handle("GET", "/api/recordings/", [&](const auto&) {
        {
            std::lock_guard lock(mutex);
            polls.push_back(f.loop_clock->elapsed_s());
        }
        f.clock->advance(10s);
        return Reply::json(200, R"({"id":"s1","status":"processing","title":"t","web_url":"u"})");
    });
    NewRecording followed;
    followed.state = "uploaded";
    followed.server_id = "s1";
    followed.uploaded_at = f.now();
    f.add(followed);
    // A recording past its retention whose file the test puts back after each sweep, so every sweep shows.
    NewRecording expired = followed;
    expired.server_id = std::nullopt;
    expired.uploaded_at = f.now() - 8 * 86'400;
    const auto expired_id = f.add(expired);
    const auto expired_path = *f.row(expired_id).file_path;
    std::vector<double> sweeps;
    std::size_t sleeps_when_stopped = 0;
    f.loop_clock->on_sleep = [&] {
        if (f.loop_clock->first_slice_of_a_wait() && !f.row(expired_id).file_path) {
            sweeps.push_back(f.loop_clock->elapsed_s());
            std::ofstream(expired_path) << "audio";
            f.db->lock()->execute("UPDATE recordings SET file_path=?1 WHERE id=?2", {expired_path, expired_id}).value();
        }
        if (f.loop_clock->elapsed_s() >= 7300 && !f.stop->raised()) {
            f.stop->raise();
            sleeps_when_stopped = f.loop_clock->sleeps();
        }
    };

    f.uploader->run();

    std::lock_guard lock(mutex);
    // The first pass runs both jobs.
    ASSERT_GE(polls.size(), 100u);
    EXPECT_EQ(polls[0], 0.0);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        // Due 60 s after the previous poll began; the loop looks at the timer once per 3 s pass.
        EXPECT_GE(polls[i] - polls[i - 1], 60.0) << i;
        EXPECT_LT(polls[i] - polls[i - 1], 63.0) << i;
    }
    ASSERT_EQ(sweeps.size(), 3u);
    EXPECT_EQ(sweeps[0], 10.0);  // right after the first poll's 10 s
    for (std::size_t i = 1; i < sweeps.size(); ++i) {
        // Due an hour after the previous sweep began, seen after at most one pass and one slow poll.
        EXPECT_GE(sweeps[i] - sweeps[i - 1], 3600.0) << i;
        EXPECT_LE(sweeps[i] - sweeps[i - 1], 3600.0 + 3 + 10) << i;
    }

    // Each idle wait is one wait of 3 s (a stop ends it at once on the real clock, see uploader_thread_test).
    const auto waits = f.loop_clock->idle_waits();
    ASSERT_GT(waits.size(), 2000u);
    for (std::size_t i = 0; i + 1 < waits.size(); ++i) {
        ASSERT_EQ(waits[i].size(), 1u) << i;
        ASSERT_EQ(waits[i][0], 3s) << i;
    }
    // The stop set during a wait is seen when it ends: the loop sleeps no more and returns.
    EXPECT_EQ(f.loop_clock->sleeps(), sleeps_when_stopped);
}

// A database that fails after the upload was sent: the row stays "uploading" for the recovery at the next
// start, no event claims an outcome, and the loop logs the error and goes on without sending it again.
TEST(UploaderLoop, DatabaseFailureAfterTheUploadLeavesTheRowUploading) {
    const struct {
        const char* name;
        Reply answer;
    } cases[] = {
        {"accepted", Reply::json(201, R"({"id":"srv-1","status":"queued"})")},
        {"retry", Reply::json(503, "")},
        {"refused", Reply::json(404, "")},
        {"gone", Reply::json(410, "")},
        {"conflict", Reply::json(409, R"({"error":"client_id_conflict"})")},
        {"unpaired", Reply::json(401, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopFixture f;
        f.server.script("POST", "/api/recordings", {c.answer});
        const auto id = f.add();
        // The pick may mark the row; every later change of it fails as a full disk would make it fail.
        f.db->lock()
            ->execute("CREATE TRIGGER full_disk BEFORE UPDATE ON recordings WHEN NEW.state <> 'uploading'"
                      " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                      {})
            .value();
        f.loop_clock->on_sleep = [&] {
            if (f.loop_clock->elapsed_s() >= 6) f.stop->raise();
        };
        testsupport::LogCapture logs;

        f.uploader->run();

        const auto row = f.db->get_recording(id).value();
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->state, "uploading");
        EXPECT_EQ(row->server_id, std::nullopt);
        EXPECT_EQ(f.log.types(), std::vector<std::string>{"upload_started"});
        EXPECT_EQ(logs.messages("recorder_core::uploader", spdlog::level::warn),
                  std::vector<std::string>{"uploader: db: database or disk is full"});
        // The second pass does not take the row again.
        EXPECT_EQ(f.server.count("POST", "/api/recordings"), 1u);
    }
}

}  // namespace
