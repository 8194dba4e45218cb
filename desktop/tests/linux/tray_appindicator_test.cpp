#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "../tray_fakes.hpp"
#include "linux/appindicator_tray.hpp"
#include "testsupport/log_capture.hpp"
#include "tray/tray.hpp"
#include "tray_panel.hpp"
#include "tray_test_desktop.hpp"

namespace tray = norvexia_recorder_lib::tray;
using norvexia_recorder_lib::linux::AppIndicatorTray;
using tray_fakes::FakeActions;
using tray_fakes::FakeOpener;
using tray_test::TestDesktop;
using tray_test::by_label;
using tray_test::call;
using tray_test::click;
using tray_test::layout;
using tray_test::MenuEntry;
using tray_test::registered_item;
using tray_test::string_property;
using ::testing::Contains;

namespace {

// GLib hands the task to the main loop under locks of its own, which ThreadSanitizer does not see; in that build
// the hand-over is announced to it (as the program's shell does), or the task's reading of what the posting
// thread wrote would show as a race.
tray::MainThreadPoster gtk_poster() {
    return [](std::function<void()> task) -> std::expected<void, std::string> {
        auto* boxed = new std::function<void()>(std::move(task));
#if defined(__SANITIZE_THREAD__)
        __tsan_release(boxed);
#endif
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
#if defined(__SANITIZE_THREAD__)
                __tsan_acquire(p);
#endif
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        return {};
    };
}

class AppIndicatorTrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestDesktop::get();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void SetUp() override {
        icon_dir = TestDesktop::get().root() / "runtime" / "norvexia-recorder";
    }

    void start_watcher() {
        auto child = TestDesktop::get().start_service({"status-notifier-watcher"}, "org.kde.StatusNotifierWatcher");
        ASSERT_TRUE(child.has_value()) << child.error();
        watcher = std::move(*child);
    }

    void build() {
        host = std::make_unique<AppIndicatorTray>(icon_dir);
        tray_ = tray::Tray::create(app, opener, gtk_poster());
        auto built = tray_->build(*host);
        ASSERT_TRUE(built.has_value()) << built.error();
        tray_test::spin_until([] { return false; }, std::chrono::milliseconds(100));
    }

    // Waits until the exported menu shows what `pred` wants.
    bool layout_shows(const std::string& service, const std::string& menu_path,
                      const std::function<bool(const std::vector<MenuEntry>&)>& pred) {
        return tray_test::spin_until([&] { return pred(tray_test::layout(service, menu_path)); });
    }

    void TearDown() override {
        if (tray_) {
            for (int i = 0; i < 1000 && tray_.use_count() > 1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        tray_.reset();
        host.reset();
        tray_test::spin_until([] { return false; }, std::chrono::milliseconds(50));
        watcher.stop();
    }

    std::filesystem::path icon_dir;
    tray_test::Child watcher;
    FakeActions app;
    FakeOpener opener;
    std::unique_ptr<AppIndicatorTray> host;
    std::shared_ptr<tray::Tray> tray_;
};

void expect_icon_file(const std::filesystem::path& file, tray::TrayIconKind kind) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : "") << " " << file;
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    const auto expected = tray::render_tray_icon(kind);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int row = 0; row < 32; ++row) {
        ASSERT_EQ(std::memcmp(pixels + row * stride, expected.rgba.data() + row * 128, 128), 0) << "row " << row;
    }
    g_object_unref(pixbuf);
}

TEST_F(AppIndicatorTrayTest, RegistersWithThePanelAndExportsTheMenu) {
    start_watcher();
    app.inputs.autostart = true;
    build();
    const auto [service, path] = registered_item();
    ASSERT_FALSE(service.empty()) << "the item never registered with the watcher";
    EXPECT_TRUE(tray_test::spin_until([&] { return host->connected(); }));

    EXPECT_EQ(string_property(service, path, "Id"), "norvexia-recorder");
    EXPECT_EQ(string_property(service, path, "Title"), "Norvexia Recorder — Připraveno");
    EXPECT_EQ(string_property(service, path, "IconName"), "norvexia-recorder-idle");
    EXPECT_EQ(string_property(service, path, "IconThemePath"), icon_dir.string());
    expect_icon_file(icon_dir / "norvexia-recorder-idle.png", tray::TrayIconKind::Idle);

    const std::string menu = string_property(service, path, "Menu");
    ASSERT_FALSE(menu.empty());
    const auto entries = layout(service, menu);
    ASSERT_EQ(entries.size(), 10u);
    const char* labels[] = {"Připraveno", "", "Nahrát teď", "Pauza", "", "Otevřít Norvexia Recorder",
                            "Otevřít Norvexia web", "", "Spustit po přihlášení", "Ukončit"};
    const bool enabled[] = {false, true, true, false, true, true, true, true, true, true};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].label, labels[i]) << i;
        EXPECT_EQ(entries[i].type == "separator", labels[i][0] == '\0') << i;
        if (entries[i].type != "separator") {
            EXPECT_EQ(entries[i].enabled, enabled[i]) << i;
        }
    }
    EXPECT_EQ(entries[8].toggle_type, "checkmark");
    EXPECT_EQ(entries[8].toggle_state, 1);
}

TEST_F(AppIndicatorTrayTest, StateChangesReachThePanel) {
    start_watcher();
    build();
    const auto [service, path] = registered_item();
    ASSERT_FALSE(service.empty());
    const std::string menu = string_property(service, path, "Menu");

    auto in = app.tray_inputs();
    in.status.state_text = "paused";
    in.status.elapsed_ms = 3'723'000;
    app.set_inputs(in);
    tray_->refresh();
    EXPECT_TRUE(layout_shows(service, menu, [](const auto& entries) {
        const MenuEntry* resume = by_label(entries, "Pokračovat");
        return by_label(entries, "Pozastaveno 1:02:03") && by_label(entries, "Zastavit nahrávání") && resume &&
               resume->enabled;
    }));
    EXPECT_TRUE(tray_test::spin_until(
        [&] { return string_property(service, path, "IconName") == "norvexia-recorder-paused"; }));
    EXPECT_EQ(string_property(service, path, "Title"), "Norvexia Recorder — Pozastaveno 1:02:03");
    expect_icon_file(icon_dir / "norvexia-recorder-paused.png", tray::TrayIconKind::Paused);
}

TEST_F(AppIndicatorTrayTest, ChoicesInThePanelReachTheHandler) {
    start_watcher();
    build();
    const auto [service, path] = registered_item();
    ASSERT_FALSE(service.empty());
    const std::string menu = string_property(service, path, "Menu");
    const auto entries = layout(service, menu);
    ASSERT_EQ(entries.size(), 10u);

    click(service, menu, entries[5].id);  // "Otevřít Norvexia Recorder"
    EXPECT_TRUE(tray_test::spin_until([&] { return app.calls().size() == 1; }));
    click(service, menu, entries[9].id);  // "Ukončit"
    EXPECT_TRUE(tray_test::spin_until([&] { return app.calls().size() == 2; }));
    EXPECT_EQ(app.calls(), (std::vector<std::string>{"show_main_window", "begin_shutdown"}));
}

TEST_F(AppIndicatorTrayTest, TheCheckMarkFollowsTheFlagNotTheClick) {
    start_watcher();
    build();
    const auto [service, path] = registered_item();
    ASSERT_FALSE(service.empty());
    const std::string menu = string_property(service, path, "Menu");
    const int autostart_id = layout(service, menu).at(8).id;

    // The switch fails: the mark must not show a state the system does not have.
    app.action_error = "Spuštění po přihlášení se nepodařilo nastavit: read-only file system";
    click(service, menu, autostart_id);
    EXPECT_TRUE(tray_test::spin_until([&] { return app.calls().size() == 1; }));
    tray_test::spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(layout(service, menu).at(8).toggle_state, 0);

    app.action_error.reset();
    click(service, menu, autostart_id);
    EXPECT_TRUE(tray_test::spin_until([&] { return app.calls().size() == 2; }));
    EXPECT_EQ(app.calls().back(), "autostart true");
    EXPECT_TRUE(layout_shows(service, menu, [](const auto& entries) { return entries.at(8).toggle_state == 1; }));
}

TEST_F(AppIndicatorTrayTest, WithoutAPanelTheProgramRunsOnAndSaysSo) {
    testsupport::LogCapture logs;
    build();
    EXPECT_TRUE(tray_test::spin_until([&] {
        return logs.contains("oznamovací oblast není k dispozici, aplikace běží dál bez ikony");
    }));
    EXPECT_FALSE(host->connected());
    // The menu is still kept up to date for when a panel appears.
    auto in = app.tray_inputs();
    in.status.state_text = "recording";
    app.set_inputs(in);
    tray_->refresh();
    tray_test::spin_until([] { return false; }, std::chrono::milliseconds(100));
    expect_icon_file(icon_dir / "norvexia-recorder-recording.png", tray::TrayIconKind::Recording);
}

// A panel's watcher that takes registrations and never answers them, as a hung or overloaded panel would.
class SilentWatcher {
public:
    SilentWatcher() {
        static const char* xml =
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<SilentWatcher*>(data);
                if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                    self->pending_.push_back(invocation);  // never answered while the test runs
                } else {
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
               gpointer) -> GVariant* {
                if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) return g_variant_new_strv(nullptr, 0);
                if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
                return g_variant_new_int32(0);
            },
            nullptr,
            {}};
        auto* bus = TestDesktop::get().observer();
        registration_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        owner_ = g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
        tray_test::spin_until([] { return TestDesktop::get().has_owner("org.kde.StatusNotifierWatcher"); });
    }
    ~SilentWatcher() {
        for (auto* invocation : pending_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "test over");
        }
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(TestDesktop::get().observer(), registration_);
        g_dbus_node_info_unref(info_);
    }
    std::size_t registrations() const { return pending_.size(); }

private:
    GDBusNodeInfo* info_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    std::vector<GDBusMethodInvocation*> pending_;
};

TEST_F(AppIndicatorTrayTest, AnIndicatorThatHearsNothingIsReplaced) {
    testsupport::LogCapture logs;
    auto watcher_that_hangs = std::make_unique<SilentWatcher>();
    build();
    ASSERT_TRUE(tray_test::spin_until([&] { return watcher_that_hangs->registrations() == 1; }));
    // The replacement must take the stuck one's objects off the bus, or it cannot register itself.
    EXPECT_TRUE(tray_test::spin_until([&] { return watcher_that_hangs->registrations() == 2; },
                                      std::chrono::seconds(5)));
    EXPECT_THAT(logs.messages("norvexia_recorder_lib::tray", spdlog::level::info),
                Contains("ikona se v oznamovací oblasti neohlásila, vytvářím ji znovu"));
    EXPECT_FALSE(host->connected());

    // The watcher finally answers both: the replaced indicator must still be there to take its answer.
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &criticals);
    watcher_that_hangs.reset();
    tray_test::spin_until([] { return false; }, std::chrono::milliseconds(300));
    g_log_remove_handler("GLib-GObject", handler);
    EXPECT_EQ(criticals, 0);
}

}  // namespace
