#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "api/api_client.hpp"
#include "api/build_info.hpp"
#include "clock/clock.hpp"
#include "error/core_error.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder_event.hpp"

namespace recorder_core::uploader {

// Retry delays by the number of attempts before the failure; the last one repeats.
inline constexpr std::array<std::int64_t, 5> UPLOAD_BACKOFF_S{30, 60, 300, 900, 1800};

struct UploaderConfig {
    std::string platform = api::PLATFORM;
    std::string app_version = api::APP_VERSION;
    std::chrono::milliseconds idle_wait{3'000};
    std::chrono::seconds status_poll_interval{60};
    std::chrono::seconds retention{604'800};
    std::chrono::seconds retention_sweep_interval{3'600};
    std::array<std::int64_t, 5> backoff_s = UPLOAD_BACKOFF_S;
};
// Delay before a recording is tried again after the token was refused or none was held.
inline constexpr std::int64_t UNPAIRED_RETRY_S = 60;
// Only recordings uploaded less than this long ago are asked about.
inline constexpr std::int64_t STATUS_POLL_WINDOW_S = 86'400;

// The background worker that hands finished recordings to the server, follows them until their minutes are
// published and removes old local files. Owned by the uploader thread alone.
class Uploader {
public:
    Uploader(UploaderConfig config, std::shared_ptr<queue::QueueDb> db, std::shared_ptr<api::ApiClient> api,
             recorder::RecorderListener events, std::shared_ptr<StopSignal> stop,
             std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<const Clock> clock = system_clock());

    // Uploads the oldest due queued recording, if any, and records the outcome in its row.
    std::expected<void, CoreError> upload_pass();
    // Asks the server about every recording uploaded in the last 24 hours that is not yet published.
    std::expected<void, CoreError> status_poll();
    // Removes the local files of recordings uploaded longer ago than the retention.
    std::expected<void, CoreError> retention_sweep();
    // The loop: pass, due jobs, idle wait; returns when the stop flag is seen.
    void run();

    std::expected<void, CoreError> fail_recording(const std::string& id, const std::string& text);
    std::expected<void, CoreError> requeue_recording(const std::string& id, std::int64_t attempts,
                                                     std::int64_t due_s, const std::string& text);
    std::expected<void, CoreError> discard_deleted_recording(const std::string& id,
                                                             const std::optional<std::string>& file_path);
    std::expected<void, CoreError> rekey_recording(const std::string& old_id, const std::string& new_id);

    const std::shared_ptr<std::atomic<bool>>& done_flag() const { return done_; }

private:
    std::int64_t now_s() const;
    void emit(recorder::RecorderEvent event) const;
    std::expected<std::optional<queue::Recording>, CoreError> pick(std::int64_t now);
    std::expected<void, CoreError> rekey(const queue::Recording& row);
    bool stop_requested() const { return stop_->raised(); }

    UploaderConfig config_;
    std::shared_ptr<queue::QueueDb> db_;
    std::shared_ptr<api::ApiClient> api_;
    recorder::RecorderListener events_;
    std::shared_ptr<StopSignal> stop_;
    std::shared_ptr<std::atomic<bool>> done_;
    std::shared_ptr<const Clock> clock_;
    std::mutex rekeyed_mutex_;
    std::set<std::string> rekeyed_ids_;
};

}  // namespace recorder_core::uploader
