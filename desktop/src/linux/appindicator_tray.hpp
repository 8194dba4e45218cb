#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/tray_host.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace norvexia_recorder_lib::linux {

// The tray icon as a StatusNotifierItem through Ayatana AppIndicator, its menu a GTK menu that the
// desktop's panel shows. Icons are files of the tray facility, so each drawn image is written as a PNG into
// the program's runtime folder. Without a panel that hosts such icons the program runs on and logs it.
// Created, used and destroyed on the GTK main thread.
class AppIndicatorTray final : public tray::TrayHost {
public:
    explicit AppIndicatorTray(std::filesystem::path icon_dir);
    ~AppIndicatorTray() override;
    AppIndicatorTray(const AppIndicatorTray&) = delete;
    AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

    std::expected<void, std::string> build(const tray::TraySetup& setup) override;
    std::expected<void, std::string> set_item_text(std::string_view id, std::string_view text) override;
    std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) override;
    std::expected<void, std::string> set_item_checked(std::string_view id, bool checked) override;
    std::expected<void, std::string> set_tooltip(std::string_view text) override;
    std::expected<void, std::string> set_icon(tray::TrayIconKind kind, const tray::TrayIconImage& image) override;

    // Whether a panel currently shows the icon.
    bool connected() const { return connected_.value_or(false); }

    // The PNG file of a kind's image inside the icon folder.
    std::filesystem::path icon_file(tray::TrayIconKind kind) const;

private:
    struct Item {
        GtkWidget* widget = nullptr;
        unsigned long handler = 0;
        bool checked = false;  // the check mark as last set by the program
        std::string id;
        AppIndicatorTray* owner = nullptr;
    };

    static void on_activate(GtkWidget* widget, void* data);
    static void on_connection_changed(AppIndicator* indicator, int connected, void* data);
    static int on_retry_timer(void* data);
    std::expected<void, std::string> create_indicator();
    std::expected<Item*, std::string> find(std::string_view id);

    std::filesystem::path icon_dir_;
    std::string id_;
    std::string icon_name_;
    std::string title_;
    AppIndicator* indicator_ = nullptr;
    std::vector<AppIndicator*> retired_;  // replaced indicators, kept on purpose (see on_retry_timer)
    unsigned retry_source_ = 0;
    int retries_left_ = 0;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, std::unique_ptr<Item>, std::less<>> items_;
    std::function<void(std::string_view)> on_choice_;
    std::optional<bool> connected_;  // unknown until the library reports
};

}  // namespace norvexia_recorder_lib::linux
