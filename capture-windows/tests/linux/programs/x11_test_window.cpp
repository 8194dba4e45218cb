// A small X client for the window tests: opens one top-level window per title given (or --count windows
// named after one title), says "ready" on standard output once the server has them all, and keeps them until
// it is killed.
//
//   x11_test_window [--wm-name] [--no-pid] [--unmapped | --iconic] [--count N] TITLE...
//
// --wm-name sets the title as WM_NAME (Latin-1 STRING) instead of _NET_WM_NAME; --no-pid leaves out
// _NET_WM_PID; --unmapped never maps the windows; --iconic leaves them unmapped with WM_STATE Iconic, as a
// window manager does with a minimised window. Titles are taken byte for byte.
#include <xcb/xcb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    bool wm_name = false, no_pid = false, unmapped = false, iconic = false;
    int count = 0;
    std::vector<std::string> titles;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wm-name") wm_name = true;
        else if (arg == "--no-pid") no_pid = true;
        else if (arg == "--unmapped") unmapped = true;
        else if (arg == "--iconic") iconic = true;
        else if (arg == "--count" && i + 1 < argc) count = std::stoi(argv[++i]);
        else titles.push_back(arg);
    }
    if (count > 0 && titles.size() == 1) {
        const std::string base = titles[0];
        titles.clear();
        for (int i = 0; i < count; ++i) titles.push_back(base + " " + std::to_string(i + 1));
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t net_wm_pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t wm_state = atom(c, "WM_STATE");
    const uint32_t pid = static_cast<uint32_t>(getpid());

    for (const auto& title : titles) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        const auto length = static_cast<uint32_t>(title.size());
        if (wm_name) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length, title.data());
        } else {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_name, utf8, 8, length, title.data());
        }
        if (!no_pid) xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (iconic) {
            const uint32_t state[2] = {3, XCB_WINDOW_NONE};
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, state);
        }
        if (!unmapped && !iconic) xcb_map_window(c, w);
    }
    // One round trip: the server has handled everything above when it answers.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
