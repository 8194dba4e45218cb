#include "detection/ask_window.hpp"

#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::detection {

void close_ask_window(shell::App& app) {
    app.close_window(ASK_WINDOW_LABEL);
    auto state = try_app_state(app);
    if (!state) return;
    std::lock_guard lock(state->pending_ask_mutex);
    state->pending_ask_title.reset();
    state->pending_ask_label.reset();
}

}  // namespace norvexia_recorder_lib::detection
