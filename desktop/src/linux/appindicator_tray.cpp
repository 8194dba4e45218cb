#include "linux/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "shell/guarded.hpp"

namespace norvexia_recorder_lib::linux {

namespace fs = std::filesystem;
using tray::TrayIconKind;

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::tray"); }

const char* kind_name(TrayIconKind kind) {
    switch (kind) {
    case TrayIconKind::Idle:
        return "idle";
    case TrayIconKind::Recording:
        return "recording";
    case TrayIconKind::Paused:
        return "paused";
    case TrayIconKind::Busy:
        return "busy";
    case TrayIconKind::Attention:
        return "attention";
    }
    return "idle";
}

std::string icon_name(std::string_view id, TrayIconKind kind) { return fmt::format("{}-{}", id, kind_name(kind)); }

}  // namespace

AppIndicatorTray::AppIndicatorTray(fs::path icon_dir) : icon_dir_(std::move(icon_dir)) {}

AppIndicatorTray::~AppIndicatorTray() {
    if (retry_source_ != 0) {
        g_source_remove(retry_source_);
    }
    if (indicator_ != nullptr) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    // Replaced indicators stay: they are disposed already, and the library's dispose cannot run twice.
    if (menu_ != nullptr) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

fs::path AppIndicatorTray::icon_file(TrayIconKind kind) const {
    return icon_dir_ / (icon_name(id_, kind) + ".png");
}

std::expected<void, std::string> AppIndicatorTray::build(const tray::TraySetup& setup) {
    if (menu_ != nullptr) {
        return std::unexpected(std::string("the tray icon exists already"));
    }
    std::error_code ec;
    fs::create_directories(icon_dir_, ec);
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", icon_dir_.string(), ec.message()));
    }

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const tray::TrayMenuEntry& entry : setup.menu) {
        GtkWidget* widget = nullptr;
        const std::string text(entry.text);
        switch (entry.kind) {
        case tray::EntryKind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case tray::EntryKind::Item:
            widget = gtk_menu_item_new_with_label(text.c_str());
            break;
        case tray::EntryKind::CheckItem:
            widget = gtk_check_menu_item_new_with_label(text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), setup.autostart_checked);
            break;
        }
        if (entry.kind != tray::EntryKind::Separator) {
            gtk_widget_set_sensitive(widget, entry.enabled);
            auto item = std::make_unique<Item>();
            item->widget = widget;
            item->id = std::string(entry.id);
            item->owner = this;
            item->checked = entry.kind == tray::EntryKind::CheckItem && setup.autostart_checked;
            item->handler = g_signal_connect(widget, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), item.get());
            items_.emplace(item->id, std::move(item));
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    on_choice_ = setup.on_choice;

    id_ = std::string(setup.id);
    if (auto icon = set_icon(setup.icon_kind, setup.icon); !icon) {
        return std::unexpected(std::move(icon.error()));
    }
    (void)set_tooltip(setup.tooltip);
    if (auto created = create_indicator(); !created) {
        return created;
    }
    // The indicator reports within moments whether a panel took it or none is there. Now and then it says
    // nothing at all: it saw the panel before it had its own bus connection and gave up on it. Such an
    // indicator is replaced by a fresh one, a few times at most.
    retries_left_ = 3;
    retry_source_ = g_timeout_add_seconds(2, &AppIndicatorTray::on_retry_timer, this);
    return {};
}

std::expected<void, std::string> AppIndicatorTray::create_indicator() {
    // Without a panel that hosts indicators the library would fall back to an XEmbed status icon, and that
    // fallback crashes inside the library on a desktop without a tray at all. The program runs on without
    // an icon instead, as it logs.
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    klass->fallback = nullptr;
    klass->unfallback = nullptr;
    g_type_class_unref(klass);
    indicator_ = app_indicator_new(id_.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) {
        return std::unexpected(std::string("app_indicator_new failed"));
    }
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(&AppIndicatorTray::on_connection_changed), this);
    const std::string theme_path = icon_dir_.string();
    app_indicator_set_icon_theme_path(indicator_, theme_path.c_str());
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), "Norvexia Recorder");
    app_indicator_set_title(indicator_, title_.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

int AppIndicatorTray::on_retry_timer(void* data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    if (self->connected_.has_value() || self->retries_left_ == 0) {
        self->retry_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    --self->retries_left_;
    log()->info("ikona se v oznamovací oblasti neohlásila, vytvářím ji znovu");
    g_signal_handlers_disconnect_by_data(self->indicator_, self);
    // Disposed explicitly, so that it gives up its objects on the bus for the new one even while a call of
    // its own still holds it. It is never released: a late answer to that call may still reach it, and
    // finalising it would run the library's dispose a second time.
    g_object_run_dispose(G_OBJECT(self->indicator_));
    self->retired_.push_back(self->indicator_);
    self->indicator_ = nullptr;
    if (auto created = self->create_indicator(); !created) {
        log()->warn("ikonu v oznamovací oblasti nelze vytvořit: {}", created.error());
        self->retry_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

std::expected<AppIndicatorTray::Item*, std::string> AppIndicatorTray::find(std::string_view id) {
    auto it = items_.find(id);
    if (it == items_.end()) {
        return std::unexpected(fmt::format("no menu item {}", id));
    }
    return it->second.get();
}

std::expected<void, std::string> AppIndicatorTray::set_item_text(std::string_view id, std::string_view text) {
    auto item = find(id);
    if (!item) return std::unexpected(std::move(item.error()));
    gtk_menu_item_set_label(GTK_MENU_ITEM((*item)->widget), std::string(text).c_str());
    return {};
}

std::expected<void, std::string> AppIndicatorTray::set_item_enabled(std::string_view id, bool enabled) {
    auto item = find(id);
    if (!item) return std::unexpected(std::move(item.error()));
    gtk_widget_set_sensitive((*item)->widget, enabled);
    return {};
}

std::expected<void, std::string> AppIndicatorTray::set_item_checked(std::string_view id, bool checked) {
    auto item = find(id);
    if (!item) return std::unexpected(std::move(item.error()));
    if (!GTK_IS_CHECK_MENU_ITEM((*item)->widget)) {
        return std::unexpected(fmt::format("menu item {} has no check mark", id));
    }
    // GTK reports a changed check mark as an activation; the program's own change is not a choice.
    (*item)->checked = checked;
    g_signal_handler_block((*item)->widget, (*item)->handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM((*item)->widget), checked);
    g_signal_handler_unblock((*item)->widget, (*item)->handler);
    return {};
}

std::expected<void, std::string> AppIndicatorTray::set_tooltip(std::string_view text) {
    // The item's title is what panels show on hovering.
    title_ = std::string(text);
    if (indicator_ != nullptr) {
        app_indicator_set_title(indicator_, title_.c_str());
    }
    return {};
}

std::expected<void, std::string> AppIndicatorTray::set_icon(TrayIconKind kind, const tray::TrayIconImage& image) {
    const fs::path file = icon_file(kind);
    // Written aside and renamed, so the panel never loads half a file.
    const fs::path partial = fs::path(file).concat(".part");
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                 image.height, image.width * 4, nullptr, nullptr);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error != nullptr ? error->message : "gdk_pixbuf_save failed";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    std::error_code ec;
    fs::rename(partial, file, ec);
    if (ec) {
        return std::unexpected(fmt::format("{}: {}", file.string(), ec.message()));
    }
    icon_name_ = icon_name(id_, kind);
    if (indicator_ != nullptr) {
        app_indicator_set_icon_full(indicator_, icon_name_.c_str(), "Norvexia Recorder");
    }
    return {};
}

void AppIndicatorTray::on_activate(GtkWidget* widget, void* data) {
    auto* item = static_cast<Item*>(data);
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
        // GTK has already flipped the mark; it shows the program's flag, which changes only once the
        // switch has succeeded.
        g_signal_handler_block(widget, item->handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked);
        g_signal_handler_unblock(widget, item->handler);
    }
    if (item->owner->on_choice_) {
        shell::guarded("volba v menu ikony", [item] { item->owner->on_choice_(item->id); });
    }
}

void AppIndicatorTray::on_connection_changed(AppIndicator*, int connected, void* data) {
    auto* self = static_cast<AppIndicatorTray*>(data);
    const bool now = connected != 0;
    if (self->connected_ == now) {
        return;
    }
    self->connected_ = now;
    if (now) {
        log()->info("ikona je v oznamovací oblasti");
    } else {
        log()->warn("oznamovací oblast není k dispozici, aplikace běží dál bez ikony");
    }
}

}  // namespace norvexia_recorder_lib::linux
