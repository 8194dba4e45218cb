#include "linux/x11_window_enumerator.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "api/text.hpp"

namespace recorder_capture_windows::linux {

namespace {

// Longest title read, in 32-bit units (64 KiB): far beyond any real title, short of what a hostile client
// could make the program copy.
constexpr std::uint32_t TITLE_LONGS = 16384;
// Most windows taken from the client list.
constexpr std::uint32_t LIST_LONGS = 65536;
constexpr std::uint32_t ICONIC_STATE = 3;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom_of(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_intern_atom_cookie_t intern(xcb_connection_t* c, const char* name) {
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

Reply<xcb_get_property_reply_t> property_reply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);  // a window that went away meanwhile: it simply has nothing
    return reply;
}

std::string_view property_bytes(const xcb_get_property_reply_t& reply) {
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

std::optional<std::uint32_t> first_card32(const Reply<xcb_get_property_reply_t>& reply) {
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

struct X11WindowEnumerator::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    std::uint32_t resource_id_mask = 0;
    bool has_resource_ext = false;
    xcb_atom_t client_list = XCB_ATOM_NONE, net_wm_name = XCB_ATOM_NONE, utf8_string = XCB_ATOM_NONE,
               net_wm_pid = XCB_ATOM_NONE, wm_state = XCB_ATOM_NONE, compound_text = XCB_ATOM_NONE;

    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

X11WindowEnumerator::X11WindowEnumerator(std::optional<std::string> display) : display_(std::move(display)) {}

X11WindowEnumerator::~X11WindowEnumerator() = default;

X11WindowEnumerator::Connection* X11WindowEnumerator::connection() {
    if (connection_ && !xcb_connection_has_error(connection_->c)) return connection_.get();
    connection_.reset();
    const char* display = display_ ? display_->c_str() : std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    int screen_number = 0;
    auto conn = std::make_unique<Connection>();
    conn->c = xcb_connect(display, &screen_number);
    if (xcb_connection_has_error(conn->c)) return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(conn->c);
    conn->resource_id_mask = setup->resource_id_mask;
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    conn->root = screens.data->root;

    const auto client_list = intern(conn->c, "_NET_CLIENT_LIST");
    const auto net_wm_name = intern(conn->c, "_NET_WM_NAME");
    const auto utf8_string = intern(conn->c, "UTF8_STRING");
    const auto net_wm_pid = intern(conn->c, "_NET_WM_PID");
    const auto wm_state = intern(conn->c, "WM_STATE");
    const auto compound_text = intern(conn->c, "COMPOUND_TEXT");
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(conn->c, &xcb_res_id);
    std::optional<xcb_res_query_version_cookie_t> version;
    if (res && res->present) version = xcb_res_query_version(conn->c, 1, 2);
    conn->client_list = atom_of(conn->c, client_list);
    conn->net_wm_name = atom_of(conn->c, net_wm_name);
    conn->utf8_string = atom_of(conn->c, utf8_string);
    conn->net_wm_pid = atom_of(conn->c, net_wm_pid);
    conn->wm_state = atom_of(conn->c, wm_state);
    conn->compound_text = atom_of(conn->c, compound_text);
    if (version) {
        // Client ids (with the process id) came with version 1.2 of the extension.
        Reply<xcb_res_query_version_reply_t> reply(xcb_res_query_version_reply(conn->c, *version, nullptr));
        conn->has_resource_ext =
            reply && (reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2));
    }
    if (xcb_connection_has_error(conn->c)) return nullptr;
    connection_ = std::move(conn);
    return connection_.get();
}

winwindows::WindowEnumeration X11WindowEnumerator::enumerate() {
    winwindows::WindowEnumeration result;
    Connection* conn = connection();
    if (!conn) return result;
    xcb_connection_t* c = conn->c;

    // The client list and the process ids of all local clients travel together.
    const auto list_cookie = xcb_get_property(c, 0, conn->root, conn->client_list, XCB_ATOM_WINDOW, 0, LIST_LONGS);
    std::optional<xcb_res_query_client_ids_cookie_t> ids_cookie;
    if (conn->has_resource_ext) {
        const xcb_res_client_id_spec_t all_clients{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        ids_cookie = xcb_res_query_client_ids(c, 1, &all_clients);
    }
    std::vector<xcb_window_t> windows;
    if (auto list = property_reply(c, list_cookie); list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
        windows.assign(ids, ids + xcb_get_property_value_length(list.get()) / 4);
    } else {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, conn->root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    // Process ids by the resource base of their clients.
    std::unordered_map<std::uint32_t, std::uint32_t> client_pids;
    if (ids_cookie) {
        Reply<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(c, *ids_cookie, nullptr));
        if (ids) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                    xcb_res_client_id_value_value_length(it.data) >= 1) {
                    client_pids[it.data->spec.client & ~conn->resource_id_mask] = *xcb_res_client_id_value_value(it.data);
                }
            }
        }
    }

    // Three rounds, each sent whole before its answers are read: every window's _NET_WM_NAME and map state;
    // WM_NAME of the windows without the former; and, only for titled windows that need them, WM_STATE (an
    // unmapped window may be minimised) and _NET_WM_PID (a client the server cannot name a process for).
    std::vector<xcb_get_property_cookie_t> net_names;
    std::vector<xcb_get_window_attributes_cookie_t> attribute_cookies;
    net_names.reserve(windows.size());
    attribute_cookies.reserve(windows.size());
    for (const xcb_window_t w : windows) {
        net_names.push_back(xcb_get_property(c, 0, w, conn->net_wm_name, conn->utf8_string, 0, TITLE_LONGS));
        attribute_cookies.push_back(xcb_get_window_attributes(c, w));
    }
    std::vector<winwindows::TopLevelWindow> listed(windows.size());
    std::vector<bool> mapped(windows.size(), false);
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> name_cookies;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto net_name = property_reply(c, net_names[i]);
        if (net_name && net_name->type == conn->utf8_string && net_name->format == 8 && net_name->value_len > 0) {
            listed[i].title = recorder_core::api::replace_invalid_utf8(property_bytes(*net_name));
        } else {
            name_cookies.emplace_back(
                i, xcb_get_property(c, 0, windows[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, TITLE_LONGS));
        }
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attribute_cookies[i], &error));
        std::free(error);
        mapped[i] = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    }
    for (const auto& [i, cookie] : name_cookies) {
        const auto name = property_reply(c, cookie);
        if (!name || name->format != 8) continue;
        if (name->type == conn->utf8_string) {
            listed[i].title = recorder_core::api::replace_invalid_utf8(property_bytes(*name));
        } else if (name->type == XCB_ATOM_STRING || name->type == conn->compound_text) {
            // Compound text without escape sequences is Latin-1; any escapes stay in as characters.
            listed[i].title = latin1_to_utf8(property_bytes(*name));
        }
    }
    std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> state_cookies, pid_cookies;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (listed[i].title.empty()) continue;
        listed[i].visible = mapped[i];
        if (!mapped[i]) state_cookies.emplace_back(i, xcb_get_property(c, 0, windows[i], conn->wm_state, conn->wm_state, 0, 1));
        if (const auto owner = client_pids.find(windows[i] & ~conn->resource_id_mask); owner != client_pids.end()) {
            listed[i].process_id = owner->second;
        } else {
            pid_cookies.emplace_back(i, xcb_get_property(c, 0, windows[i], conn->net_wm_pid, XCB_ATOM_CARDINAL, 0, 1));
        }
    }
    for (const auto& [i, cookie] : state_cookies) listed[i].visible = first_card32(property_reply(c, cookie)) == ICONIC_STATE;
    for (const auto& [i, cookie] : pid_cookies) listed[i].process_id = first_card32(property_reply(c, cookie)).value_or(0);
    // After a broken connection this holds what was read before the break: a window whose process was not
    // read yet is skipped by the scan, one whose state was not read counts as hidden.
    result.windows = std::move(listed);
    if (const int error = xcb_connection_has_error(c)) {
        result.failure = fmt::format("spojení s X serverem se přerušilo (chyba xcb {})", error);
        connection_.reset();
    }
    return result;
}

}  // namespace recorder_capture_windows::linux
