#include "recorder/finalize.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "recorder/segments.hpp"

namespace recorder_core::recorder {

namespace {

// Marks the row failed with `text` and gives `error`, or the database error when marking fails.
CoreError fail_row(queue::QueueDb& db, const std::string& rec_id, const std::string& text, CoreError error) {
    if (auto marked = db.mark_failed(rec_id, text); !marked) return marked.error();
    return error;
}

// A path as stored in the queue: characters that are not valid UTF-8 are replaced.
std::string path_text(const std::filesystem::path& path) {
    const std::string raw = path.string();
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len > 0 && i + len <= raw.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 0x2;
        }
        if (valid) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

}  // namespace

std::expected<queue::Recording, CoreError> finalize_recording(queue::QueueDb& db, const std::filesystem::path& data_dir,
                                                              const std::string& rec_id,
                                                              const capture::SegmentFormat& format) {
    const auto folder = segment_folder(data_dir, rec_id);
    const std::string ext = format.extension();
    const auto segments = list_segments(folder, ext);
    if (segments.empty()) {
        const std::string text = has_foreign_segments(folder)
                                     ? "přerušeno — segmenty jsou v jiném formátu, než umí aktuální nahrávací vrstva"
                                     : "přerušeno — žádná data";
        return std::unexpected(fail_row(db, rec_id, text, CoreError::state(text)));
    }

    const auto out = data_dir / "recordings" / (rec_id + "." + ext);
    auto report = format.join(segments, out);
    if (!report) return std::unexpected(fail_row(db, rec_id, report.error().display(), CoreError(report.error())));

    {
        auto queued = db.lock()->execute(
            "UPDATE recordings SET state=?1, file_path=?2, file_size=?3, duration_ms=?4, next_attempt_at=0 WHERE id=?5",
            {queue::state::queued, path_text(out), report->bytes, report->duration_ms, rec_id});
        if (!queued) return std::unexpected(queued.error());
    }

    if (report->unopened.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    } else {
        // A segment that could not be opened may still hold sound; it is never removed silently.
        std::vector<std::string> names;
        for (const auto& p : report->unopened) names.push_back(p.string());
        logging::logger("recorder_core::recorder")
            ->warn("nahrávka {}: segmenty {} nešlo otevřít — nechávám složku {} na disku", rec_id,
                   fmt::join(names, ", "), folder.string());
    }

    auto row = db.get_recording(rec_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::state("nahrávka zmizela z fronty"));
    return std::move(**row);
}

std::expected<std::optional<queue::Recording>, CoreError> reencode_from_segments(queue::QueueDb& db,
                                                                                 const std::filesystem::path& data_dir,
                                                                                 const std::string& rec_id,
                                                                                 const capture::SegmentFormat& format) {
    if (list_segments(segment_folder(data_dir, rec_id), format.extension()).empty()) {
        return std::optional<queue::Recording>();
    }
    auto row = finalize_recording(db, data_dir, rec_id, format);
    if (!row) return std::unexpected(row.error());
    return std::optional<queue::Recording>(std::move(*row));
}

}  // namespace recorder_core::recorder
