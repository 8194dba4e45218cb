#include "windows/win32_registry_reader.hpp"

#include <windows.h>

#include "windows/win32_text.hpp"

namespace recorder_capture_windows::windows {

namespace {

// The longest key name the registry allows, in UTF-16 units, and its terminating NUL.
constexpr DWORD KEY_NAME_UNITS = 256;

class Win32ChangeEvent final : public registry::ChangeEvent {
public:
    explicit Win32ChangeEvent(HANDLE event) : event_(event) {}
    ~Win32ChangeEvent() override { CloseHandle(event_); }
    Win32ChangeEvent(const Win32ChangeEvent&) = delete;
    Win32ChangeEvent& operator=(const Win32ChangeEvent&) = delete;

    registry::ChangeWait wait(std::chrono::milliseconds timeout) override {
        switch (WaitForSingleObject(event_, static_cast<DWORD>(timeout.count()))) {
            case WAIT_OBJECT_0: return registry::ChangeWait::Changed;
            case WAIT_TIMEOUT: return registry::ChangeWait::TimedOut;
            default: return registry::ChangeWait::Failed;
        }
    }

    HANDLE handle() const { return event_; }

private:
    HANDLE event_;
};

class Win32RegistryKey final : public registry::RegistryKey {
public:
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    std::optional<std::vector<std::uint8_t>> query_value(std::string_view name, std::size_t capacity) const override {
        std::vector<std::uint8_t> bytes(capacity, 0);
        DWORD size = static_cast<DWORD>(capacity);
        const std::wstring wide_name = wide_text(name);
        // A value larger than the buffer fails with ERROR_MORE_DATA: it is never cut.
        if (RegQueryValueExW(key_, wide_name.c_str(), nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        bytes.resize(std::min<std::size_t>(size, capacity));
        return bytes;
    }

    std::optional<std::u16string> subkey_name(std::uint32_t index) const override {
        wchar_t name[KEY_NAME_UNITS] = {};
        DWORD length = KEY_NAME_UNITS;
        if (RegEnumKeyExW(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::u16string(name, name + length);
    }

    bool notify_change(registry::ChangeEvent& event) const override {
        auto* ours = dynamic_cast<Win32ChangeEvent*>(&event);
        if (!ours) return false;
        return RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, ours->handle(),
                                       TRUE) == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

}  // namespace

std::unique_ptr<registry::RegistryKey> Win32RegistryReader::open_key(registry::RegistryRoot root,
                                                                     std::string_view path) const {
    const HKEY hive = root == registry::RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::wstring wide_path = wide_text(path);
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, wide_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<Win32RegistryKey>(key);
}

std::unique_ptr<registry::ChangeEvent> Win32RegistryReader::create_change_event() const {
    // Automatic reset, not signalled, unnamed.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return nullptr;
    return std::make_unique<Win32ChangeEvent>(event);
}

}  // namespace recorder_capture_windows::windows
