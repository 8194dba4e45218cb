#include "commands/recordings_list.hpp"

#include <algorithm>

#include "commands/arguments.hpp"
#include "commands/recording_row.hpp"
#include "errors/user_message.hpp"
#include "queue/recording.hpp"
#include "recorder/finalize.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

namespace queue = recorder_core::queue;

constexpr const char* kGone = "Nahrávka už neexistuje.";
constexpr const char* kNoLocalFile = "Lokální soubor už není k dispozici.";
constexpr const char* kWrongState = "Nahrávku v tomto stavu nelze odeslat znovu.";

// Queues a failed row that has its file, or makes a queued row due; in one statement that checks the
// state, so a row the uploader took meanwhile is left alone. Gives whether the row was changed.
std::expected<bool, recorder_core::CoreError> requeue(queue::QueueDb& db, const queue::Recording& row) {
    auto connection = db.lock();
    auto changed = row.state == queue::state::queued
                       ? connection->execute("UPDATE recordings SET next_attempt_at=0 WHERE id=?1 AND state=?2",
                                             {row.id, queue::state::queued})
                       : connection->execute(
                             "UPDATE recordings SET state=?1, next_attempt_at=0 WHERE id=?2 AND state=?3",
                             {queue::state::queued, row.id, queue::state::failed});
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
}

Reply retry(shell::App& app, state::AppState& state, const std::string& rec_id) {
    auto row = state.db->get_recording(rec_id);
    if (!row) return std::unexpected(errors::user_message(row.error()));
    if (!*row) return std::unexpected(kGone);
    const auto& found = **row;
    if (found.state != queue::state::failed && found.state != queue::state::queued) return std::unexpected(kWrongState);

    if (found.file_path || found.state == queue::state::queued) {
        auto changed = requeue(*state.db, found);
        if (!changed) return std::unexpected(errors::user_message(changed.error()));
        if (!*changed) return std::unexpected(kWrongState);
    } else {
        auto rebuilt = recorder_core::recorder::reencode_from_segments(*state.db, state.data_dir, rec_id,
                                                                      *state.segment_format);
        if (!rebuilt) return std::unexpected(errors::user_message(rebuilt.error()));
        if (!*rebuilt) return std::unexpected(kNoLocalFile);
    }
    {
        std::lock_guard lock(state.ui_status_mutex);
        state.ui_status.problem = false;
    }
    refresh_tray(app);
    return kNullReply;
}

}  // namespace

std::int64_t list_limit(std::optional<std::int64_t> requested) {
    if (!requested) return kDefaultListLimit;
    return std::clamp<std::int64_t>(*requested, 1, kMaxListLimit);
}

std::expected<Work, std::string> list_recordings(const Call& call) {
    auto limit = optional_int64(call, "limit");
    if (!limit) return std::unexpected(limit.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [state = *state, limit = list_limit(*limit)]() -> Reply {
        const std::string sql = std::string("SELECT ") + queue::recording_columns +
                                " FROM recordings ORDER BY created_at DESC, rowid DESC LIMIT ?1";
        auto rows = state->db->query_recordings(sql, {limit});
        if (!rows) return std::unexpected(errors::user_message(rows.error()));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& row : *rows) list.push_back(serialize_recording(row));
        return reply_text(list);
    };
}

std::expected<Work, std::string> retry_recording(const Call& call) {
    auto rec_id = required_string(call, "recId");
    if (!rec_id) return std::unexpected(rec_id.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    return [app = &call.app, state = *state, context = call.context, rec_id = std::move(*rec_id)]() -> Reply {
        std::lock_guard lock(context->retry_mutex);
        return retry(*app, *state, rec_id);
    };
}

}  // namespace norvexia_recorder_lib::commands
