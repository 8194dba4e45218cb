#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "config/app_context.hpp"
#include "detection/ask_window.hpp"
#include "linux/gtk_shell.hpp"
#include "program_support.hpp"
#include "testsupport/temp_dir.hpp"
#include "x_window_manager.hpp"

namespace ps = program_support;
namespace xwm = x_window_manager;
namespace lib = norvexia_recorder_lib;
using namespace std::chrono_literals;

namespace {

// The X server of these tests is 1280 × 800 at scale 1: the corner leaves 24 px to the right and below.
constexpr int kCornerX = 1280 - 360 - 24;
constexpr int kCornerY = 800 - 160 - 24;
using program_support::kAskTitle;
constexpr const char* kAskLabel = "ask";

// Generous: the window manager, GTK and the web process answer slowly on a loaded machine.
constexpr auto kAskPatience = 60s;

// What `look` gives on the shell's main thread, after everything queued there before it.
template <class Look>
auto on_main(lib::shell::App& app, Look look) {
    auto promise = std::make_shared<std::promise<decltype(look())>>();
    auto future = promise->get_future();
    app.run_on_main([promise, look] { promise->set_value(look()); });
    return future.get();
}

}  // namespace

TEST(AskWindowOnScreen, FloatsInTheCornerAboveTheOthersWithoutTakingTheFocusAndIsNotRebuilt) {
    const std::string display = ps::shared_display();
    testsupport::TempDir wm_home;
    auto wm = xwm::start_openbox(display, wm_home.path());

    std::thread checker;
    lib::shell::Callbacks callbacks;
    callbacks.setup = [&](lib::shell::App& app) -> std::expected<void, std::string> {
        // The main window has the focus when the question comes.
        (void)app.window("main")->show();
        (void)app.window("main")->set_focus();
        checker = std::thread([&app, display] {
            const auto done = [&app] { app.run_on_main([&app] { app.exit(0); }); };
            std::optional<xwm::ManagedWindow> main, ask;
            if (!ps::wait_until(
                    [&] {
                        main = xwm::managed_window(display, "Norvexia Recorder");
                        return main && xwm::active_window(display) == main->id;
                    },
                    kAskPatience)) {
                ADD_FAILURE() << "the main window never became active";
                return done();
            }

            lib::detection::open_ask_window(app, "Meet – Porada");
            // Placed, sized and given its states by the window manager once it manages the window.
            const bool placed = ps::wait_until(
                [&] {
                    ask = xwm::managed_window(display, kAskTitle);
                    return ask && ask->x == kCornerX && ask->y == kCornerY && ask->width == 360 &&
                           ask->height == 160 && ask->has_state("_NET_WM_STATE_ABOVE") &&
                           ask->has_state("_NET_WM_STATE_SKIP_TASKBAR");
                },
                kAskPatience);
            if (!ask) {
                ADD_FAILURE() << "no ask window";
                return done();
            }
            EXPECT_TRUE(placed) << ask->x << "," << ask->y << " " << ask->width << "x" << ask->height;
            EXPECT_EQ(ask->user_time, 0u);
            // The focus would have moved when the window manager took the window on; give it a moment more.
            EXPECT_FALSE(ps::wait_until([&] { return xwm::active_window(display) == ask->id; }, 3s));
            EXPECT_EQ(xwm::active_window(display), main->id);

            // Asked again while it is open: the same window, nothing new.
            auto* shown = on_main(app, [&app] { return app.window(kAskLabel); });
            lib::detection::open_ask_window(app, "Meet – Jiná");
            EXPECT_EQ(on_main(app, [&app] { return app.window(kAskLabel); }), shown);
            int asks = 0;
            for (const auto& w : xwm::managed_windows(display)) asks += w.title == kAskTitle;
            EXPECT_EQ(asks, 1);
            EXPECT_EQ(xwm::managed_window(display, kAskTitle)->id, ask->id);

            lib::detection::close_ask_window(app);
            EXPECT_TRUE(ps::wait_until([&] { return !xwm::managed_window(display, kAskTitle); }, kAskPatience));
            done();
        });
        return {};
    };
    auto built = lib::linux::GtkShell::build(lib::config::generate_context({}).value(), std::move(callbacks),
                                             lib::shell::Folders{});
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ((*built)->run(), 0);
    checker.join();
}
