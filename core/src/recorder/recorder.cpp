#include "recorder/recorder.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "recorder/finalize.hpp"
#include "recorder/recording_id.hpp"
#include "recorder/segments.hpp"

namespace recorder_core::recorder {

namespace {

const char* nothing_recorded = "nic se nenahrává";

std::shared_ptr<spdlog::logger> log() { return logging::logger("recorder_core::recorder"); }

}  // namespace

Recorder::Recorder(std::filesystem::path data_dir, std::shared_ptr<queue::QueueDb> db,
                   std::unique_ptr<capture::SegmentSink> sink, RecorderListener listener,
                   std::shared_ptr<const Clock> clock)
    : data_dir_(std::move(data_dir)),
      state_(recorder_state::Idle{}),
      db_(std::move(db)),
      sink_(std::move(sink)),
      format_(sink_->format()),
      listener_(std::move(listener)),
      clock_(std::move(clock)) {}

RecorderSnapshot Recorder::snapshot() const {
    if (auto* r = std::get_if<recorder_state::Recording>(&state_)) {
        const std::int64_t running = r->paused ? 0 : elapsed_ms(r->resumed_at, clock_->now());
        return RecorderSnapshot{r->paused ? "paused" : "recording", r->rec_id, r->elapsed_before + running};
    }
    if (auto* e = std::get_if<recorder_state::Encoding>(&state_)) {
        return RecorderSnapshot{"encoding", e->rec_id, e->elapsed};
    }
    return RecorderSnapshot{};
}

std::filesystem::path Recorder::segment_path(const std::string& rec_id, std::uint32_t index) const {
    return recorder::segment_path(data_dir_, rec_id, index, format_->extension());
}

void Recorder::emit(RecorderEvent event) const {
    if (listener_) listener_(std::move(event));
}

void Recorder::emit_state() const { emit(event::StateChanged{snapshot()}); }

std::expected<std::string, CoreError> Recorder::start(std::optional<std::string> title_hint) {
    if (auto* r = std::get_if<recorder_state::Recording>(&state_)) {
        return std::unexpected(CoreError::state(fmt::format("nahrávání už běží ({})", r->rec_id)));
    }
    if (std::holds_alternative<recorder_state::Encoding>(state_)) {
        return std::unexpected(CoreError::state("zpracovávám předchozí nahrávku, zkus to za chvíli"));
    }

    const std::string rec_id = new_recording_id();
    std::error_code ec;
    std::filesystem::create_directories(segment_folder(data_dir_, rec_id), ec);
    if (ec) return std::unexpected(CoreError(IoError{ec}));

    const std::int64_t started_at_ms = unix_ms(clock_->wall_now());
    {
        auto conn = db_->lock();
        const std::int64_t created_at = unix_s(clock_->wall_now());
        auto inserted = conn->execute(
            "INSERT INTO recordings(id, started_at_ms, title_hint, state, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
            {rec_id, started_at_ms, queue::optional_text(title_hint), queue::state::recording, created_at});
        if (!inserted) return std::unexpected(inserted.error());
    }

    if (auto opened = sink_->start_segment(segment_path(rec_id, 0)); !opened) {
        if (auto marked = db_->mark_failed(rec_id, opened.error().display()); !marked) {
            return std::unexpected(marked.error());
        }
        return std::unexpected(CoreError(opened.error()));
    }

    state_ = recorder_state::Recording{rec_id, clock_->now(), 0, 0, false};
    emit_state();
    return rec_id;
}

std::pair<std::int64_t, std::optional<PlatformError>> Recorder::close_stretch(const recorder_state::Recording& r) {
    const std::int64_t stretch = elapsed_ms(r.resumed_at, clock_->now());
    auto finished = sink_->finish_segment();
    if (!finished) return {stretch, finished.error()};
    return {stretch, std::nullopt};
}

std::expected<void, CoreError> Recorder::pause() {
    auto* r = std::get_if<recorder_state::Recording>(&state_);
    if (!r) return std::unexpected(CoreError::state(nothing_recorded));
    if (r->paused) return std::unexpected(CoreError::state("nahrávání je už pozastavené"));

    // The sink has no open segment after a failed finish, so the stretch ends either way: the recording
    // becomes paused and can be resumed or stopped.
    auto [stretch, failure] = close_stretch(*r);
    r->paused = true;
    r->elapsed_before += stretch;
    emit_state();
    if (failure) return std::unexpected(CoreError(*failure));
    return {};
}

std::expected<void, CoreError> Recorder::resume() {
    auto* r = std::get_if<recorder_state::Recording>(&state_);
    if (!r) return std::unexpected(CoreError::state(nothing_recorded));
    if (!r->paused) return std::unexpected(CoreError::state("nahrávání není pozastavené"));

    const std::uint32_t index = r->segment + 1;
    if (auto opened = sink_->start_segment(segment_path(r->rec_id, index)); !opened) {
        return std::unexpected(CoreError(opened.error()));
    }
    r->paused = false;
    r->segment = index;
    r->resumed_at = clock_->now();
    emit_state();
    return {};
}

std::expected<queue::Recording, CoreError> Recorder::stop() {
    auto* r = std::get_if<recorder_state::Recording>(&state_);
    if (!r) return std::unexpected(CoreError::state(nothing_recorded));

    std::int64_t elapsed = r->elapsed_before;
    if (!r->paused) {
        auto [stretch, failure] = close_stretch(*r);
        elapsed += stretch;
        // What the segments hold on disk is still joined; the failure of the last one is only logged.
        if (failure) log()->warn("poslední segment nahrávky {} nelze uzavřít: {}", r->rec_id, failure->display());
    }
    const std::string rec_id = r->rec_id;
    state_ = recorder_state::Encoding{rec_id, elapsed};

    // The join goes on even when the row cannot be marked: the row keeps "recording", which the next
    // start's recovery would finish anyway, and the recorder must not stay in "encoding".
    if (auto marked = db_->set_recording_state(rec_id, queue::state::encoding); !marked) {
        log()->warn("nahrávku {} nelze označit jako zpracovávanou: {}", rec_id, marked.error().display());
    }
    emit_state();

    auto row = finalize_recording(*db_, data_dir_, rec_id, *format_);
    state_ = recorder_state::Idle{};
    if (row) emit(event::RecordingQueued{rec_id});
    emit_state();
    return row;
}

}  // namespace recorder_core::recorder
