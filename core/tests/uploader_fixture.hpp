#pragma once

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "clock/clock.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder_event.hpp"
#include "recorder/recording_id.hpp"
#include "testsupport/fake_clock.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "uploader/uploader.hpp"

namespace uploader_test {

// Events as the sink received them.
class EventLog {
public:
    recorder_core::recorder::RecorderListener listener() {
        return [this](recorder_core::recorder::RecorderEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        };
    }
    std::vector<recorder_core::recorder::RecorderEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(recorder_core::recorder::event_type(e));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<recorder_core::recorder::RecorderEvent> events_;
};

struct NewRecording {
    std::string state = "queued";
    std::optional<std::string> title_hint{};
    std::optional<std::int64_t> duration_ms = 5'000;
    std::int64_t upload_attempts = 0;
    std::int64_t next_attempt_at = 0;
    std::int64_t created_at = 1'000;
    std::optional<std::string> server_id{};
    std::optional<std::int64_t> uploaded_at{};
    // Bytes of the recording file; no file at all when absent.
    std::optional<std::string> audio = std::string("OggS-audio-bytes");
};

// A queue database in a temporary folder, a loopback server, a paired client and an uploader on a fake
// clock, all real.
struct UploaderFixture {
    testsupport::TempDir dir;
    std::shared_ptr<recorder_core::queue::QueueDb> db =
        recorder_core::queue::QueueDb::open(dir / "queue.sqlite3").value();
    testsupport::HttpServer server;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<recorder_core::api::ApiClient> api;
    EventLog log;
    std::shared_ptr<recorder_core::StopSignal> stop = std::make_shared<recorder_core::StopSignal>();
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<recorder_core::uploader::Uploader> uploader;

    explicit UploaderFixture(recorder_core::api::ApiClientOptions options = {}) {
        api = recorder_core::api::ApiClient::create(server.base_url(), options).value();
        api->target()->set_token("device-token");
        uploader = std::make_unique<recorder_core::uploader::Uploader>(
            recorder_core::uploader::UploaderConfig{}, db, api, log.listener(), stop, done, clock);
    }

    std::int64_t now() const { return recorder_core::unix_s(clock->wall_now()); }

    std::string add(const NewRecording& r = {}) {
        const std::string id = recorder_core::recorder::new_recording_id();
        std::optional<std::string> path;
        if (r.audio) {
            path = (dir / (id + ".ogg")).string();
            std::ofstream(*path, std::ios::binary) << *r.audio;
        }
        using recorder_core::queue::optional_int;
        using recorder_core::queue::optional_text;
        db->lock()
            ->execute(
                "INSERT INTO recordings(id, started_at_ms, duration_ms, title_hint, file_path, file_size, state,"
                " server_id, upload_attempts, next_attempt_at, uploaded_at, created_at)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                {id, std::int64_t{1'700'000'000'000}, optional_int(r.duration_ms), optional_text(r.title_hint),
                 optional_text(path), optional_int(r.audio ? std::optional<std::int64_t>(r.audio->size()) : std::nullopt),
                 r.state, optional_text(r.server_id), r.upload_attempts, r.next_attempt_at,
                 optional_int(r.uploaded_at), r.created_at})
            .value();
        return id;
    }

    recorder_core::queue::Recording row(const std::string& id) const { return db->get_recording(id).value().value(); }

    std::vector<recorder_core::queue::Recording> all_rows() const {
        return db->query_recordings(std::string("SELECT ") + recorder_core::queue::recording_columns +
                                    " FROM recordings ORDER BY rowid")
            .value();
    }
};

}  // namespace uploader_test
