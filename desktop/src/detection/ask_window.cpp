#include "detection/ask_window.hpp"

#include <cmath>

#include "detection/detection_log.hpp"
#include "logging/log.hpp"
#include "state/app_handle.hpp"

namespace norvexia_recorder_lib::detection {

config::WindowConfig ask_window_config(const std::optional<shell::Monitor>& primary) {
    config::WindowConfig window;
    window.label = ASK_WINDOW_LABEL;
    window.url = "ask.html";
    window.title = "Nahrát schůzku?";
    window.width = ASK_WINDOW_WIDTH;
    window.height = ASK_WINDOW_HEIGHT;
    window.resizable = false;
    window.decorations = false;
    window.always_on_top = true;
    window.skip_taskbar = true;
    window.focus = false;
    window.visible = true;
    window.create = true;
    if (primary && primary->scale > 0.0) {
        const double scale = primary->scale;
        window.x = static_cast<int>(std::lround(primary->x / scale + primary->width / scale - ASK_WINDOW_WIDTH -
                                                ASK_WINDOW_MARGIN));
        window.y = static_cast<int>(std::lround(primary->y / scale + primary->height / scale - ASK_WINDOW_HEIGHT -
                                                ASK_WINDOW_MARGIN));
    } else {
        window.center = true;
    }
    return window;
}

void open_ask_window(shell::App& app, std::optional<std::string> title) {
    if (auto state = try_app_state(app)) {
        std::lock_guard lock(state->pending_ask_mutex);
        state->pending_ask_title = std::move(title);
    }
    app.run_on_main([&app] {
        // Asked again while the question is still open: the open window stays exactly as it is.
        if (app.window(ASK_WINDOW_LABEL)) return;
        auto built = app.create_window(ask_window_config(app.primary_monitor()));
        if (!built) log()->warn("okno dotazu nelze otevřít: {}", built.error());
    });
}

void close_ask_window(shell::App& app) {
    app.close_window(ASK_WINDOW_LABEL);
    auto state = try_app_state(app);
    if (!state) return;
    std::lock_guard lock(state->pending_ask_mutex);
    state->pending_ask_title.reset();
}

}  // namespace norvexia_recorder_lib::detection
