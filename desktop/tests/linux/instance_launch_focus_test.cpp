// A second launch from a launcher brings the running window forward with the launcher's startup id, which
// a window manager that prevents focus stealing needs to raise it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

#include "program_user.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

using program_support::kTitle;

// One property of a window as the X server holds it: text for 8-bit properties, the first number for
// CARDINAL ones.
std::optional<std::string> window_property(const std::string& display, unsigned long window, const char* name) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return std::nullopt;
    std::optional<std::string> value;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && items > 0) {
            value = std::to_string(*reinterpret_cast<unsigned long*>(data));
        } else if (format == 8) {
            value = std::string(reinterpret_cast<char*>(data), items);
        }
        XFree(data);
    }
    XCloseDisplay(dpy);
    return value;
}

TEST(LaunchFocus, TheSecondLaunchsStartupIdReachesTheWindow) {
    ps::Xvfb xvfb;
    // The first start has no startup id: the user's environment names none.
    ps::ProgramUser user{xvfb.display()};
    auto first = user.start("first", {});
    ASSERT_TRUE(ps::wait_until([&] {
        auto w = ps::find_window(xvfb.display(), kTitle);
        return w && w->viewable;
    }, 20s)) << first->err();
    const auto window = ps::find_window(xvfb.display(), kTitle)->id;
    EXPECT_EQ(window_property(xvfb.display(), window, "_NET_STARTUP_ID"), std::nullopt);

    auto second = user.start("second", {}, {{"DESKTOP_STARTUP_ID", "launcher-7_TIME4242"}});
    EXPECT_EQ(second->wait(20s), 0) << second->err();

    EXPECT_TRUE(ps::wait_until(
        [&] { return window_property(xvfb.display(), window, "_NET_STARTUP_ID") == "launcher-7_TIME4242"; }, 10s))
        << window_property(xvfb.display(), window, "_NET_STARTUP_ID").value_or("(none)");
    EXPECT_TRUE(ps::find_window(xvfb.display(), kTitle)->viewable);
    // The window's user time is the launch's: the moment of the click that started it. GTK keeps it on a
    // window of its own that the main window names.
    // The window's user time is the launch's: the moment of the click that started it.
    EXPECT_EQ(window_property(xvfb.display(), window, "_NET_WM_USER_TIME"), "4242");

    EXPECT_EQ(first->terminate(20s), 0) << first->err();
}

}  // namespace
