#include "recorder/recovery.hpp"

#include "logging/log.hpp"
#include "recorder/finalize.hpp"
#include "recorder/segments.hpp"

namespace recorder_core::recorder {

namespace {

std::string select_rows(const char* where) {
    return std::string("SELECT ") + queue::recording_columns + " FROM recordings WHERE " + where +
           " ORDER BY created_at ASC, rowid ASC";
}

}  // namespace

std::expected<std::vector<std::string>, CoreError> recover_orphans(queue::QueueDb& db,
                                                                   const std::filesystem::path& data_dir,
                                                                   const capture::SegmentFormat& format) {
    auto log = logging::logger("recorder_core::recorder");
    const std::string ext = format.extension();
    std::vector<std::string> restored;

    // Recordings that were open or being joined.
    auto open = db.query_recordings(select_rows("state IN (?1, ?2)"),
                                    {queue::state::recording, queue::state::encoding});
    if (!open) return std::unexpected(open.error());
    for (const auto& row : *open) {
        const auto folder = segment_folder(data_dir, row.id);
        const auto segments = list_segments(folder, ext);
        std::expected<bool, IoError> foreign = false;
        if (segments && segments->empty()) foreign = has_foreign_segments(folder);
        if (!segments || !foreign) {
            // Only a folder that was read decides the row's fate; one that cannot be read is left as it is,
            // row and files, for the next start.
            const IoError error = segments ? foreign.error() : segments.error();
            log->warn("obnova nahrávky {} selhala: {}", row.id, CoreError(error).display());
            continue;
        }
        if (!segments->empty()) {
            if (auto done = finalize_recording(db, data_dir, row.id, format); done) {
                restored.push_back(row.id);
            } else {
                log->warn("obnova nahrávky {} selhala: {}", row.id, done.error().display());
            }
        } else if (*foreign) {
            log->warn("nahrávka {} má segmenty v jiném formátu než .{} — nechávám je na disku ({})", row.id, ext,
                      folder.string());
            auto marked = db.mark_failed(row.id,
                                         "přerušeno — segmenty jsou v jiném formátu, než umí aktuální nahrávací vrstva");
            if (!marked) return std::unexpected(marked.error());
        } else {
            auto marked = db.mark_failed(row.id, "přerušeno — žádná data");
            if (!marked) return std::unexpected(marked.error());
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // Failed recordings that never got a file.
    auto failed = db.query_recordings(select_rows("state = ?1 AND file_path IS NULL"), {queue::state::failed});
    if (!failed) return std::unexpected(failed.error());
    for (const auto& row : *failed) {
        auto rebuilt = reencode_from_segments(db, data_dir, row.id, format);
        if (!rebuilt) {
            log->warn("nahrávku {} nelze znovu zakódovat: {}", row.id, rebuilt.error().display());
        } else if (*rebuilt) {
            log->info("nahrávka {} znovu zakódována ze segmentů", row.id);
            restored.push_back(row.id);
        }
    }

    // Interrupted uploads.
    auto uploading = db.query_recordings(select_rows("state = ?1"), {queue::state::uploading});
    if (!uploading) return std::unexpected(uploading.error());
    for (const auto& row : *uploading) {
        if (auto s = db.set_recording_state(row.id, queue::state::queued); !s) return std::unexpected(s.error());
        if (auto s = db.set_next_attempt_at(row.id, 0); !s) return std::unexpected(s.error());
        restored.push_back(row.id);
    }
    return restored;
}

}  // namespace recorder_core::recorder
