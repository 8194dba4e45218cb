#include "state/ui_status.hpp"

#include "util/overloaded.hpp"

namespace norvexia_recorder_lib::state {

namespace event = recorder_core::recorder::event;

void apply_event(UiStatus& status, const recorder_core::recorder::RecorderEvent& e) {
    std::visit(recorder_core::Overloaded{
                   [&](const event::StateChanged& changed) {
                       status.state_text = changed.snapshot.state;
                       status.elapsed_ms = changed.snapshot.rec_id ? changed.snapshot.elapsed_ms : 0;
                       if (changed.snapshot.state != "idle") {
                           status.problem = false;
                           status.problem_text.reset();
                       }
                   },
                   [](const event::RecordingQueued&) {},
                   [&](const event::UploadStarted&) { status.uploading = true; },
                   [&](const event::UploadFailed&) {
                       status.uploading = false;
                       status.problem = true;
                   },
                   [](const event::Unpaired&) {},
                   [&](const auto&) { status.uploading = false; },
               },
               e);
}

std::optional<std::string> current_warning(const UiStatus& status, const std::optional<std::string>& capture_warning) {
    if (status.problem_text) return status.problem_text;
    if (status.sink_warning) return status.sink_warning;
    return capture_warning;
}

}  // namespace norvexia_recorder_lib::state
