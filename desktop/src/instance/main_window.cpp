#include "instance/main_window.hpp"

#include "logging/log.hpp"

namespace norvexia_recorder_lib::instance {

void show_main_window(shell::App& app, const shell::LaunchTokens& tokens) {
    auto* window = app.window(kMainWindow);
    if (!window) return;
    // Each step is worth trying even when the one before failed; none of them is worth a log record.
    (void)window->show();
    (void)window->unminimize();
    (void)(tokens.empty() ? window->set_focus() : window->set_focus_for_launch(tokens));
}

void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/,
                        const shell::LaunchTokens& tokens) {
    recorder_core::logging::logger("norvexia_recorder_lib")->info("druhé spuštění — fokusuji existující okno");
    show_main_window(app, tokens);
}

void on_window_event(shell::App& /*app*/, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEventKind::CloseRequested || window.label() != kMainWindow) return;
    event.prevent_close();
    (void)window.hide();
}

}  // namespace norvexia_recorder_lib::instance
