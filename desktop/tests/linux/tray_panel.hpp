#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

// What a panel sees of a tray item on the test desktop's session bus: the watcher's list, the item's
// properties and its exported menu, and clicks on that menu.
namespace tray_test {

// One entry of the exported menu as a panel reads it.
struct MenuEntry {
    int id = 0;
    std::string type;  // "separator" or empty
    std::string label;
    bool enabled = true;
    std::string toggle_type;
    int toggle_state = -1;
};

// A blocking call from the desktop's observer connection while this thread's main loop keeps turning; a
// failed call fails the test and gives null.
GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
               GVariant* args, const char* reply_type);
// A string (or object path) property of the status-notifier item.
std::string string_property(const std::string& service, const std::string& path, const char* name);
// The bus name and object path of the first item the watcher lists (empty when none registers in time).
std::pair<std::string, std::string> registered_item();
// The object path of the item that the bus name serves (empty when it shows none).
std::string item_path(const std::string& service);
// The top-level entries of the exported menu.
std::vector<MenuEntry> layout(const std::string& service, const std::string& menu_path);
void click(const std::string& service, const std::string& menu_path, int id);
const MenuEntry* by_label(const std::vector<MenuEntry>& entries, const std::string& label);

}  // namespace tray_test
