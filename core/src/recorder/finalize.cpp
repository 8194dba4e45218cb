#include "recorder/finalize.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "recorder/segments.hpp"
#include "util/durable_file.hpp"

namespace recorder_core::recorder {

namespace {

// Marks the row failed with `text` and gives `error`, or the database error when marking fails.
CoreError fail_row(queue::QueueDb& db, const std::string& rec_id, const std::string& text, CoreError error) {
    if (auto marked = db.mark_failed(rec_id, text); !marked) return marked.error();
    return error;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0: overlong forms, surrogates and code points above
// U+10FFFF are not well formed (a JSON encoder refuses them later).
std::size_t utf8_sequence_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char c = byte(0);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + len > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(k) >> 6) != 0x2) return 0;
    }
    return len;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::string raw = path.string();
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t len = utf8_sequence_length(raw, i);
        if (len > 0) {
            out.append(raw, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

std::expected<queue::Recording, CoreError> finalize_recording(queue::QueueDb& db, const std::filesystem::path& data_dir,
                                                              const std::string& rec_id,
                                                              const capture::SegmentFormat& format) {
    const auto folder = segment_folder(data_dir, rec_id);
    const std::string ext = format.extension();
    // A folder that cannot be read tells nothing about the recording: the row keeps its state for the next
    // start's recovery and nothing is joined or removed.
    const auto segments = list_segments(folder, ext);
    if (!segments) return std::unexpected(CoreError(segments.error()));
    if (segments->empty()) {
        const auto foreign = has_foreign_segments(folder);
        if (!foreign) return std::unexpected(CoreError(foreign.error()));
        const std::string text = *foreign
                                     ? "přerušeno — segmenty jsou v jiném formátu, než umí aktuální nahrávací vrstva"
                                     : "přerušeno — žádná data";
        return std::unexpected(fail_row(db, rec_id, text, CoreError::state(text)));
    }

    const auto out = data_dir / "recordings" / (rec_id + "." + ext);
    auto report = format.join(*segments, out);
    if (!report) return std::unexpected(fail_row(db, rec_id, report.error().display(), CoreError(report.error())));

    {
        auto queued = db.lock()->execute(
            "UPDATE recordings SET state=?1, file_path=?2, file_size=?3, duration_ms=?4, next_attempt_at=0 WHERE id=?5",
            {queue::state::queued, path_text(out), report->bytes, report->duration_ms, rec_id});
        if (!queued) return std::unexpected(queued.error());
    }

    if (auto durable = make_durable(out); !durable) {
        // The segments stay the only sure copy until the joined file is known to be on the disk.
        logging::logger("recorder_core::recorder")
            ->warn("nahrávku {} nelze uložit na disk ({}) — nechávám segmenty ve složce {}", rec_id,
                   durable.error().text(), folder.string());
    } else if (report->unopened.empty()) {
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
    const auto segments = list_segments(segment_folder(data_dir, rec_id), format.extension());
    if (!segments) return std::unexpected(CoreError(segments.error()));
    if (segments->empty()) return std::optional<queue::Recording>();
    auto row = finalize_recording(db, data_dir, rec_id, format);
    if (!row) return std::unexpected(row.error());
    return std::optional<queue::Recording>(std::move(*row));
}

}  // namespace recorder_core::recorder
