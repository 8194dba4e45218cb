#include "uploader/uploader.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "logging/log.hpp"
#include "recorder/recording_id.hpp"

namespace recorder_core::uploader {

namespace {

namespace fs = std::filesystem;
namespace ev = recorder::event;

const char* const log_target = "recorder_core::uploader";

std::shared_ptr<spdlog::logger> log() { return logging::logger(log_target); }

// Removes a file; a file that is already gone counts as removed. Gives false (after a warning) only when
// the file is still there.
bool remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return true;
    log()->warn("nelze smazat {}: {}", path, ec.message());
    return false;
}

bool is_regular_file(const std::optional<std::string>& path) {
    if (!path) return false;
    std::error_code ec;
    return fs::is_regular_file(*path, ec) && !ec;
}

}  // namespace

Uploader::Uploader(UploaderConfig config, std::shared_ptr<queue::QueueDb> db, std::shared_ptr<api::ApiClient> api,
                   recorder::RecorderListener events, std::shared_ptr<StopSignal> stop,
                   std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<const Clock> clock)
    : config_(std::move(config)),
      db_(std::move(db)),
      api_(std::move(api)),
      events_(std::move(events)),
      stop_(std::move(stop)),
      done_(std::move(done)),
      clock_(std::move(clock)) {}

std::int64_t Uploader::now_s() const { return unix_s(clock_->wall_now()); }

void Uploader::emit(recorder::RecorderEvent event) const {
    if (events_) events_(std::move(event));
}

std::expected<std::optional<queue::Recording>, CoreError> Uploader::pick(std::int64_t now) {
    auto conn = db_->lock();
    if (auto begun = conn->execute("BEGIN DEFERRED", {}); !begun) return std::unexpected(begun.error());
    auto rollback = [&] { (void)conn->execute("ROLLBACK", {}); };
    const std::string sql = std::string("SELECT ") + queue::recording_columns +
                            " FROM recordings WHERE state=?1 AND next_attempt_at<=?2"
                            " ORDER BY created_at ASC, rowid ASC LIMIT 1";
    auto row = conn->query_one_recording(sql, {queue::state::queued, now});
    if (!row) {
        rollback();
        return std::unexpected(row.error());
    }
    if (!*row) {
        rollback();
        return std::optional<queue::Recording>();
    }
    auto marked = conn->execute("UPDATE recordings SET state=?1 WHERE id=?2", {queue::state::uploading, (*row)->id});
    if (!marked) {
        rollback();
        return std::unexpected(marked.error());
    }
    if (auto committed = conn->execute("COMMIT", {}); !committed) {
        rollback();
        return std::unexpected(committed.error());
    }
    (*row)->state = queue::state::uploading;
    return std::move(*row);
}

std::expected<void, CoreError> Uploader::upload_pass() {
    auto picked = pick(now_s());
    if (!picked) return std::unexpected(picked.error());
    if (!*picked) return {};
    const queue::Recording row = std::move(**picked);

    if (!is_regular_file(row.file_path)) return fail_recording(row.id, "lokální soubor chybí");

    emit(ev::UploadStarted{row.id});
    api::UploadMeta meta;
    meta.client_id = row.id;
    meta.started_at = row.started_at_ms;
    meta.duration_ms = row.duration_ms.value_or(0);
    meta.title_hint = row.title_hint;
    meta.platform = config_.platform;
    meta.app_version = config_.app_version;
    auto outcome = api_->upload_recording(meta, *row.file_path);

    if (outcome) {
        auto stored = db_->lock()->execute(
            "UPDATE recordings SET state=?1, server_id=?2, uploaded_at=?3, last_error=NULL WHERE id=?4",
            {queue::state::uploaded, outcome->id, now_s(), row.id});
        if (!stored) return std::unexpected(stored.error());
        emit(ev::Uploaded{row.id, outcome->id});
        return {};
    }

    const ApiError& error = outcome.error();
    if (auto* refused = error.get<ApiError::Unauthorized>()) {
        auto requeued =
            requeue_recording(row.id, row.upload_attempts, now_s() + UNPAIRED_RETRY_S, "zařízení není spárováno");
        if (!requeued) return requeued;
        emit(ev::Unpaired{refused->token_generation});
        return {};
    }
    const auto* server = error.get<ApiError::Server>();
    if (server && server->status == 410) return discard_deleted_recording(row.id, row.file_path);
    if (server && server->status == 409 && server->code == "client_id_conflict") return rekey(row);
    if (server && server->permanent) return fail_recording(row.id, error.display());

    const std::int64_t attempts = row.upload_attempts + 1;
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(attempts - 1, 0, 4));
    const std::int64_t retry_after = server && server->retry_after_s ? *server->retry_after_s : 0;
    const std::int64_t delay = std::max(config_.backoff_s[index], retry_after);
    const std::string text = error.display();
    auto requeued = requeue_recording(row.id, attempts, now_s() + delay, text);
    if (!requeued) return requeued;
    emit(ev::UploadRetry{row.id, attempts, text});
    return {};
}

std::expected<void, CoreError> Uploader::rekey(const queue::Recording& row) {
    bool seen = false;
    {
        std::lock_guard lock(rekeyed_mutex_);
        seen = rekeyed_ids_.contains(row.id);
    }
    if (seen) return fail_recording(row.id, "server odmítá client_id i po jeho výměně");
    const std::string new_id = recorder::new_recording_id();
    if (auto done = rekey_recording(row.id, new_id); !done) return done;
    {
        std::lock_guard lock(rekeyed_mutex_);
        rekeyed_ids_.insert(new_id);
    }
    log()->info("konflikt client_id: {} → {}", row.id, new_id);
    emit(ev::RecordingRekeyed{row.id, new_id});
    return {};
}

std::expected<void, CoreError> Uploader::fail_recording(const std::string& id, const std::string& text) {
    if (auto marked = db_->mark_failed(id, text); !marked) return marked;
    emit(ev::UploadFailed{id, text});
    return {};
}

std::expected<void, CoreError> Uploader::requeue_recording(const std::string& id, std::int64_t attempts,
                                                           std::int64_t due_s, const std::string& text) {
    auto done = db_->lock()->execute(
        "UPDATE recordings SET state=?1, upload_attempts=?2, next_attempt_at=?3, last_error=?4 WHERE id=?5",
        {queue::state::queued, attempts, due_s, text, id});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, CoreError> Uploader::discard_deleted_recording(const std::string& id,
                                                                   const std::optional<std::string>& file_path) {
    if (file_path) (void)remove_file(*file_path);
    auto done = db_->lock()->execute(
        "UPDATE recordings SET state=?1, last_error=?2, file_path=NULL, next_attempt_at=0 WHERE id=?3",
        {queue::state::deleted, "smazáno v Norvexia", id});
    if (!done) return std::unexpected(done.error());
    log()->info("nahrávka {} byla smazána ve webu — zahazuji z fronty", id);
    emit(ev::RecordingDropped{id, "smazáno v Norvexia"});
    return {};
}

std::expected<void, CoreError> Uploader::rekey_recording(const std::string& old_id, const std::string& new_id) {
    auto done = db_->lock()->execute(
        "UPDATE recordings SET id=?1, state=?2, next_attempt_at=0, last_error=?3 WHERE id=?4",
        {new_id, queue::state::queued, "nové client_id po konfliktu, odesílám znovu", old_id});
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<void, CoreError> Uploader::status_poll() {
    const std::int64_t cutoff = now_s() - STATUS_POLL_WINDOW_S;
    const std::string sql = std::string("SELECT ") + queue::recording_columns +
                            " FROM recordings WHERE state=?1 AND published_at IS NULL AND uploaded_at>?2"
                            " ORDER BY uploaded_at ASC, rowid ASC";
    auto rows = db_->query_recordings(sql, {queue::state::uploaded, cutoff});
    if (!rows) return std::unexpected(rows.error());

    for (const auto& row : *rows) {
        if (stop_requested()) return {};
        if (!row.server_id) continue;
        auto answer = api_->recording_status(*row.server_id);
        if (!answer) {
            const ApiError& error = answer.error();
            if (auto* refused = error.get<ApiError::Unauthorized>()) {
                emit(ev::Unpaired{refused->token_generation});
                return {};
            }
            const auto* server = error.get<ApiError::Server>();
            if (server && server->status == 410) {
                if (auto discarded = discard_deleted_recording(row.id, row.file_path); !discarded) return discarded;
                continue;
            }
            log()->debug("stav {}: {}", *row.server_id, error.display());
            continue;
        }
        if (answer->status == "done") {
            auto stored = db_->lock()->execute(
                "UPDATE recordings SET state=?1, web_url=?2, published_at=?3 WHERE id=?4",
                {queue::state::published, answer->web_url, now_s(), row.id});
            if (!stored) return std::unexpected(stored.error());
            emit(ev::Published{row.id, answer->title, answer->web_url});
        } else if (answer->status == "error") {
            auto stored = db_->lock()->execute("UPDATE recordings SET last_error=?1 WHERE id=?2",
                                               {answer->error.value_or("zpracování na serveru selhalo"), row.id});
            if (!stored) return std::unexpected(stored.error());
        }
    }
    return {};
}

std::expected<void, CoreError> Uploader::retention_sweep() {
    const std::int64_t cutoff = now_s() - config_.retention.count();
    std::vector<std::pair<std::string, std::string>> candidates;
    {
        auto rows = db_->lock()->query(
            "SELECT id, file_path FROM recordings WHERE state IN (?1, ?2) AND file_path IS NOT NULL"
            " AND uploaded_at IS NOT NULL AND uploaded_at<?3",
            {queue::state::uploaded, queue::state::published, cutoff});
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            const auto* id = std::get_if<std::string>(&row.at(0));
            const auto* path = std::get_if<std::string>(&row.at(1));
            if (!id || !path) return std::unexpected(CoreError(SqliteError{0, "Invalid column type"}));
            candidates.emplace_back(*id, *path);
        }
    }
    for (const auto& [id, path] : candidates) {
        // A file that could not be removed stays tracked, so the next sweep tries again instead of leaving
        // an audio file on disk that nothing knows about.
        if (!remove_file(path)) continue;
        auto cleared = db_->lock()->execute("UPDATE recordings SET file_path=NULL WHERE id=?1", {id});
        if (!cleared) return std::unexpected(cleared.error());
    }
    return {};
}

void Uploader::run() {
    std::optional<Clock::Instant> last_status_poll;
    std::optional<Clock::Instant> last_retention_sweep;
    auto due = [this](std::optional<Clock::Instant>& last, std::chrono::seconds interval) {
        const auto now = clock_->now();
        if (last && now - *last < interval) return false;
        last = now;
        return true;
    };
    while (true) {
        if (stop_requested()) return;
        if (auto pass = upload_pass(); !pass) log()->warn("uploader: {}", pass.error().display());
        if (due(last_status_poll, config_.status_poll_interval)) {
            if (auto poll = status_poll(); !poll) log()->warn("poller: {}", poll.error().display());
        }
        if (due(last_retention_sweep, config_.retention_sweep_interval)) {
            if (auto sweep = retention_sweep(); !sweep) log()->warn("retence: {}", sweep.error().display());
        }
        // The idle wait sleeps until its end or the stop, which wakes it at once: a stop is seen as soon
        // as it is raised, with no wake-ups in between to look for it.
        clock_->wait_for(config_.idle_wait, *stop_);
    }
}

}  // namespace recorder_core::uploader
