#include "testsupport/dir_registry.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "registry/registry_string.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace recorder_capture_windows::registry;

namespace {

// Inside a key's folder: "keys" holds one folder per subkey, "values" one file per value ("v" followed by
// the value's name, so the unnamed value has a file too).
constexpr const char* KEYS = "keys";
constexpr const char* VALUES = "values";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('\\', start), path.size());
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The entry of `folder` whose name equals `name` without regard to ASCII case.
std::optional<fs::path> find_entry(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    const std::string wanted = ascii_lower(name);
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (ascii_lower(entry.path().filename().string()) == wanted) return entry.path();
    }
    return std::nullopt;
}

std::optional<fs::path> value_file(const fs::path& key, std::string_view name) {
    return find_entry(key / VALUES, "v" + std::string(name));
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string wide = to_wide_nul(s);
    wide.pop_back();
    return wide;
}

class DirChangeEvent final : public ChangeEvent {
public:
    ~DirChangeEvent() override { drop(); }

    ChangeWait wait(std::chrono::milliseconds timeout) override {
        if (fd_ < 0) {
            // Nothing registered: like an event no one signals.
            ::poll(nullptr, 0, static_cast<int>(timeout.count()));
            return ChangeWait::TimedOut;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready < 0) return ChangeWait::Failed;
        if (ready == 0) return ChangeWait::TimedOut;
        drop();  // signalled once; the next change needs a new registration
        return ChangeWait::Changed;
    }

    bool watch_tree(const fs::path& folder) {
        drop();
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) return false;
        constexpr std::uint32_t mask =
            IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
        if (inotify_add_watch(fd_, folder.c_str(), mask) < 0) {
            drop();
            return false;
        }
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory()) inotify_add_watch(fd_, it->path().c_str(), mask);
        }
        return true;
    }

private:
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

class DirKey final : public RegistryKey {
public:
    explicit DirKey(fs::path folder) : folder_(std::move(folder)) {}

    std::optional<std::vector<std::uint8_t>> query_value(std::string_view name, std::size_t capacity) const override {
        const auto file = value_file(folder_, name);
        if (!file) return std::nullopt;
        std::ifstream in(*file, std::ios::binary);
        if (!in) return std::nullopt;
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() > capacity) return std::nullopt;
        return bytes;
    }

    std::optional<std::u16string> subkey_name(std::uint32_t index) const override {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_ / KEYS, ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
        if (index >= names.size()) return std::nullopt;
        return utf8_to_utf16(names[index]);
    }

    bool notify_change(ChangeEvent& event) const override {
        auto* dir_event = dynamic_cast<DirChangeEvent*>(&event);
        return dir_event && dir_event->watch_tree(folder_);
    }

private:
    fs::path folder_;
};

const char* root_name(DirRegistry::Root root) { return root == DirRegistry::Root::CurrentUser ? "HKCU" : "HKLM"; }

}  // namespace

DirRegistry::DirRegistry() {
    for (const auto root : {Root::CurrentUser, Root::LocalMachine}) {
        fs::create_directories(dir_ / root_name(root) / KEYS);
        fs::create_directories(dir_ / root_name(root) / VALUES);
    }
    fs::create_directories(dir_ / "tmp");
}

fs::path DirRegistry::key_folder(Root root, std::string_view path, bool create) const {
    fs::path folder = dir_ / root_name(root);
    for (const auto& part : split_path(path)) {
        if (auto found = find_entry(folder / KEYS, part)) {
            folder = *found;
        } else if (create) {
            folder = folder / KEYS / part;
            fs::create_directories(folder / KEYS);
            fs::create_directories(folder / VALUES);
        } else {
            return {};
        }
    }
    return folder;
}

std::unique_ptr<RegistryKey> DirRegistry::open_key(Root root, std::string_view path) const {
    fs::path folder = key_folder(root, path, false);
    if (folder.empty()) return nullptr;
    return std::make_unique<DirKey>(std::move(folder));
}

std::unique_ptr<ChangeEvent> DirRegistry::create_change_event() const {
    if (refuse_events_) return nullptr;
    return std::make_unique<DirChangeEvent>();
}

void DirRegistry::create_key(Root root, std::string_view path) const { key_folder(root, path, true); }

void DirRegistry::delete_key(Root root, std::string_view path) const {
    const fs::path folder = key_folder(root, path, false);
    if (folder.empty()) return;
    // Moved aside first, so that a reader never sees half a key.
    const fs::path aside = dir_ / "tmp" / ("gone-" + std::to_string(temp_serial_++));
    fs::rename(folder, aside);
    fs::remove_all(aside);
}

void DirRegistry::replace_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) const {
    const fs::path temp = dir_ / "tmp" / ("value-" + std::to_string(temp_serial_++));
    {
        std::ofstream out(temp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    fs::rename(temp, target);
}

void DirRegistry::set_value(Root root, std::string_view path, std::string_view name,
                            const std::vector<std::uint8_t>& bytes) const {
    const fs::path key = key_folder(root, path, true);
    const fs::path file = value_file(key, name).value_or(key / VALUES / ("v" + std::string(name)));
    replace_file(file, bytes);
}

void DirRegistry::set_string(Root root, std::string_view path, std::string_view name, std::string_view utf8) const {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : to_wide_nul(utf8)) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    set_value(root, path, name, bytes);
}

void DirRegistry::set_qword(Root root, std::string_view path, std::string_view name, std::uint64_t value) const {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    set_value(root, path, name, bytes);
}

void DirRegistry::delete_value(Root root, std::string_view path, std::string_view name) const {
    const fs::path key = key_folder(root, path, false);
    if (key.empty()) return;
    if (auto file = value_file(key, name)) fs::remove(*file);
}

}  // namespace testsupport
