#include "capture/segment_writer.hpp"

#include "threads/thread_name.hpp"

namespace recorder_audio::capture {

using recorder_core::PlatformError;

std::expected<void, PlatformError> write_due_frames(SegmentWriter& w, recorder_core::Clock::Instant now) {
    const std::int64_t elapsed = recorder_core::elapsed_ms(w.started, now);
    const std::int64_t due = std::max<std::int64_t>(
        elapsed / FRAME_TIME.count() - static_cast<std::int64_t>(w.frames_taken), 0);
    if (due > LAG_WARNING_FRAMES) w.log->warn("zapisovač zaostal o {} rámců ({} ms)", due, due * FRAME_TIME.count());
    for (std::int64_t i = 0; i < due; ++i) {
        mixer::next_frame(*w.mixer, w.frame);
        if (auto ok = w.writer.write_frame(w.frame); !ok) return ok;
        w.frames_taken += 1;
    }
    return {};
}

WriterResult run_segment_writer(SegmentWriter w) {
    auto fail = [&w](PlatformError error) -> WriterResult {
        mixer::clear_levels(*w.mixer);
        w.failure->set(error.display());
        (void)w.writer.finish_segment_file();
        return std::unexpected(std::move(error));
    };
    while (!w.stop->load()) {
        if (auto ok = write_due_frames(w, w.clock->now()); !ok) return fail(ok.error());
        w.clock->sleep_for(WRITER_TICK);
    }
    if (auto ok = write_due_frames(w, w.clock->now()); !ok) return fail(ok.error());
    if (auto ok = w.writer.finish_segment_file(); !ok) return std::unexpected(ok.error());
    auto encoder = w.writer.take_encoder();
    SegmentReport report;
    report.frames = w.frames_taken;
    report.duration_ms = static_cast<std::int64_t>(w.writer.frames()) * FRAME_TIME.count();
    report.microphone = w.mixer->microphone_counts();
    report.system = w.mixer->system_counts();
    return std::pair<SegmentReport, opus::OpusEncoder>(report, std::move(*encoder));
}

void segment_writer_thread_main(SegmentWriter writer, std::shared_ptr<WriterOutcome> outcome) {
    recorder_core::name_this_thread("segment-writer");
    auto failure = writer.failure;
    auto mixer = writer.mixer;
    try {
        outcome->result = run_segment_writer(std::move(writer));
    } catch (...) {
        // No result tells the session that the writer died; the failure text lets the watchdog see it at once
        // and start the next segment instead of recording nothing until the user stops.
        outcome->result.reset();
        mixer::clear_levels(*mixer);
        failure->set(WRITER_CRASHED);
    }
}

}  // namespace recorder_audio::capture
