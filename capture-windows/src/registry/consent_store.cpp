#include "registry/consent_store.hpp"

#include <algorithm>
#include <cstdint>

#include "api/text.hpp"
#include "registry/exe_name.hpp"
#include "registry/registry_string.hpp"

namespace recorder_capture_windows::registry {

namespace {

constexpr std::size_t LAST_USED_BYTES = 8;

struct Entry {
    std::string name;
    std::uint64_t last_used_stop = 0;
};

// (name, LastUsedTimeStop) of each application key below `parent` that opens and holds the value in at most
// eight bytes; the missing high bytes of a shorter value count as 0.
void collect_entries(const RegistryReader& registry, const RegistryKey& parent, const std::string& parent_path,
                     bool skip_nonpackaged, std::vector<Entry>& entries) {
    for (auto& name : enum_subkeys(parent)) {
        if (skip_nonpackaged && ascii_iequals(name, "NonPackaged")) continue;
        auto app = registry.open_key(RegistryRoot::CurrentUser, parent_path + "\\" + name);
        if (!app) continue;
        auto bytes = app->query_value("LastUsedTimeStop", LAST_USED_BYTES);
        if (!bytes) continue;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes->size(); ++i) value |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
        entries.push_back(Entry{std::move(name), value});
    }
}

}  // namespace

void sort_unique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::vector<std::string> enum_subkeys(const RegistryKey& key) {
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        auto name = key.subkey_name(index);
        if (!name) break;
        names.push_back(utf16_to_utf8(*name));
    }
    return names;
}

std::optional<MicUsers> consent_store_users(const RegistryReader& registry, std::string_view own_exe) {
    const std::string store_path(CONSENT_STORE_KEY);
    std::vector<Entry> entries;
    {
        auto store = registry.open_key(RegistryRoot::CurrentUser, store_path);
        if (!store) return std::nullopt;
        collect_entries(registry, *store, store_path, true, entries);
        const std::string nonpackaged_path = store_path + "\\NonPackaged";
        if (auto nonpackaged = registry.open_key(RegistryRoot::CurrentUser, nonpackaged_path)) {
            collect_entries(registry, *nonpackaged, nonpackaged_path, false, entries);
        }
    }
    const std::string own = ascii_lower(recorder_core::api::trim_whitespace(own_exe));
    MicUsers users;
    for (const auto& entry : entries) {
        if (entry.last_used_stop != 0) continue;
        auto name = exe_name_from_path(entry.name);
        if (!name || (!own.empty() && *name == own)) continue;
        users.apps.push_back(std::move(*name));
    }
    sort_unique(users.apps);
    return users;
}

}  // namespace recorder_capture_windows::registry
