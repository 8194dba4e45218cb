#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "links/link_opener.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_host.hpp"
#include "tray/tray_view.hpp"

namespace norvexia_recorder_lib::tray {

// Runs a task on the main thread through the event loop; fails when the loop no longer runs.
using MainThreadPoster = std::function<std::expected<void, std::string>(std::function<void()> task)>;

// The tray icon and its menu: keeps them showing the application's state and turns the user's choices into
// the application's actions.
//
// State changes arrive on any thread and are cheap when nothing visible changed; only a changed view is
// handed to the main thread, which touches just the parts of the menu and icon that differ from what it
// shows.
class Tray : public std::enable_shared_from_this<Tray> {
    struct Passkey {};

public:
    // `app` and `opener` must outlive the tray and every thread it starts.
    static std::shared_ptr<Tray> create(TrayActions& app, links::LinkOpener& opener, MainThreadPoster post_to_main);
    Tray(Passkey, TrayActions& app, links::LinkOpener& opener, MainThreadPoster post_to_main);

    // Creates the icon and menu on the host (main thread, once) and shows the current state. `host` must
    // outlive the tray.
    std::expected<void, std::string> build(TrayHost& host);

    // Recomputes what the tray shows and, when it changed, asks the main thread to show it. Any thread.
    void refresh();

    // Main thread: brings the menu and icon up to the latest view.
    void apply();

    // Main thread: the user chose the item with this id. Returns at once; what may block runs on a thread
    // of its own.
    void on_menu_event(std::string_view id);

    // The view last computed by `refresh`, if any.
    std::optional<TrayView> view() const;

private:
    struct Menu {
        TrayHost* host = nullptr;
        std::optional<TrayView> applied;  // what the menu and icon show now
    };

    void start_stop(bool stop);
    void pause_resume(bool resume);
    void toggle_autostart(bool enable);
    void spawn(void (Tray::*body)(bool), bool flag);

    TrayActions& app_;
    links::LinkOpener& opener_;
    MainThreadPoster post_to_main_;

    // Never held together.
    mutable std::mutex view_mutex_;
    std::optional<TrayView> view_;
    std::mutex menu_mutex_;
    std::optional<Menu> menu_;
};

}  // namespace norvexia_recorder_lib::tray
