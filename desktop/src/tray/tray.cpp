#include "tray/tray.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "links/open_link.hpp"
#include "logging/log.hpp"
#include "shell/guarded.hpp"
#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::tray {

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::tray"); }

bool is_open_recording(const std::string& state_text) { return state_text == "recording" || state_text == "paused"; }

}  // namespace

std::shared_ptr<Tray> Tray::create(TrayActions& app, links::LinkOpener& opener, MainThreadPoster post_to_main) {
    return std::make_shared<Tray>(Passkey{}, app, opener, std::move(post_to_main));
}

Tray::Tray(Passkey, TrayActions& app, links::LinkOpener& opener, MainThreadPoster post_to_main)
    : app_(app), opener_(opener), post_to_main_(std::move(post_to_main)) {}

std::expected<void, std::string> Tray::build(TrayHost& host) {
    TraySetup setup;
    setup.id = tray_icon_id;
    setup.icon_kind = TrayIconKind::Idle;
    setup.icon = render_tray_icon(TrayIconKind::Idle);
    setup.tooltip = tray_first_tooltip;
    setup.menu = tray_menu_entries;
    setup.autostart_checked = app_.tray_inputs().autostart;
    setup.on_choice = [weak = weak_from_this()](std::string_view id) {
        if (auto self = weak.lock()) {
            self->on_menu_event(id);
        }
    };
    auto built = host.build(setup);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    {
        std::lock_guard lock(menu_mutex_);
        menu_ = Menu{&host, std::nullopt};
    }
    refresh();
    return {};
}

void Tray::refresh() {
    TrayView view = compute_tray_view(app_.tray_inputs());
    {
        std::lock_guard lock(view_mutex_);
        if (view_ && *view_ == view) {
            return;
        }
        view_ = std::move(view);
    }
    // The task carries no view: it reads the latest one when it runs, so a burst of refreshes ends with the
    // newest state shown however the tasks interleave.
    auto posted = post_to_main_([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->apply();
        }
    });
    if (!posted) {
        log()->debug("tray nelze aktualizovat, smyčka událostí neběží");
    }
}

std::optional<TrayView> Tray::view() const {
    std::lock_guard lock(view_mutex_);
    return view_;
}

void Tray::apply() {
    std::optional<TrayView> wanted = view();
    if (!wanted) {
        return;
    }
    std::lock_guard lock(menu_mutex_);
    if (!menu_) {
        return;
    }
    const std::optional<TrayView>& applied = menu_->applied;
    if (applied && *applied == *wanted) {
        return;
    }
    TrayHost& host = *menu_->host;
    // A part the desktop refuses to change is not retried: the next change of that part sets it anew.
    if (!applied || applied->status_text != wanted->status_text) {
        (void)host.set_item_text(item::status, wanted->status_text);
        (void)host.set_tooltip(fmt::format("Norvexia Recorder — {}", wanted->status_text));
    }
    if (!applied || applied->start_stop_text != wanted->start_stop_text) {
        (void)host.set_item_text(item::start_stop, wanted->start_stop_text);
    }
    if (!applied || applied->pause_resume_text != wanted->pause_resume_text) {
        (void)host.set_item_text(item::pause_resume, wanted->pause_resume_text);
    }
    if (!applied || applied->pause_resume_enabled != wanted->pause_resume_enabled) {
        (void)host.set_item_enabled(item::pause_resume, wanted->pause_resume_enabled);
    }
    if (!applied || applied->autostart_checked != wanted->autostart_checked) {
        (void)host.set_item_checked(item::autostart, wanted->autostart_checked);
    }
    if (!applied || applied->icon != wanted->icon) {
        (void)host.set_icon(wanted->icon, render_tray_icon(wanted->icon));
    }
    menu_->applied = std::move(wanted);
}

void Tray::on_menu_event(std::string_view id) {
    if (id == item::quit) {
        log()->info("ukončuji na žádost z tray menu");
        // A second quit while the recording is still being closed ends the program without waiting.
        if (!app_.begin_shutdown()) {
            app_.exit_now(0);
        }
    } else if (id == item::autostart) {
        spawn(&Tray::toggle_autostart, !app_.tray_inputs().autostart);
    } else if (id == item::pause_resume) {
        spawn(&Tray::pause_resume, app_.tray_inputs().status.state_text == "paused");
    } else if (id == item::open_web) {
        auto opened = links::open_link(opener_, app_.current_server_url());
        if (!opened) {
            log()->warn("tray otevřít web: {}", opened.error());
        }
    } else if (id == item::open_window) {
        app_.show_main_window();
    } else if (id == item::start_stop) {
        // Decided from the state at the moment of the choice: a paused recording is stopped, not resumed.
        spawn(&Tray::start_stop, is_open_recording(app_.tray_inputs().status.state_text));
    } else {
        log()->debug("neznámá položka tray menu: {}", id);
    }
}

void Tray::spawn(void (Tray::*body)(bool), bool flag) {
    try {
        std::thread([self = shared_from_this(), body, flag] {
            recorder_core::name_this_thread("tray-action");
            shell::guarded("vlákno položky tray menu", [&] { ((*self).*body)(flag); });
        }).detach();
    } catch (const std::system_error& e) {
        log()->critical("vlákno pro položku tray menu nelze spustit: {}", e.what());
        std::abort();
    }
}

void Tray::start_stop(bool stop) {
    auto done = stop ? app_.stop_recording() : app_.start_recording();
    if (!done) {
        log()->warn("tray start/stop: {}", done.error());
    }
}

void Tray::pause_resume(bool resume) {
    auto done = resume ? app_.resume_recording() : app_.pause_recording();
    if (!done) {
        log()->warn("tray pauza/pokračovat: {}", done.error());
    }
}

void Tray::toggle_autostart(bool enable) {
    auto done = app_.apply_autostart(enable);
    if (!done) {
        log()->warn("tray autostart: {}", done.error());
    }
    // The check mark follows the flag as the switch left it, also when switching failed.
    refresh();
}

}  // namespace norvexia_recorder_lib::tray
