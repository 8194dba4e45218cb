#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_capture_windows::registry {

// The hive a key path starts from.
enum class RegistryRoot { CurrentUser, LocalMachine };

// How a wait for a registered change ended.
enum class ChangeWait { Changed, TimedOut, Failed };

// An event that a change registration signals once; a wait that sees the signal resets it.
class ChangeEvent {
public:
    virtual ~ChangeEvent() = default;
    // Waits until a change registered on this event has happened, or `timeout` has passed.
    virtual ChangeWait wait(std::chrono::milliseconds timeout) = 0;
};

// A key opened for reading; closed when the object goes.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // The bytes of the value `name` when it exists and holds at most `capacity` bytes; none on any failure,
    // a larger value included (it is never cut). The value's type is not looked at.
    virtual std::optional<std::vector<std::uint8_t>> query_value(std::string_view name,
                                                                 std::size_t capacity) const = 0;
    // The name of the subkey at `index`, in the registry's own order; none when the call does not succeed
    // (past the last subkey, or any failure).
    virtual std::optional<std::u16string> subkey_name(std::uint32_t index) const = 0;
    // Asks for `event` to be signalled at the next change of this key or any key below it (a subkey added
    // or removed, a value set or removed). False when the registration fails.
    virtual bool notify_change(ChangeEvent& event) const = 0;
};

// Read access to the system's registry.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // Opens the key at `path` (names joined with '\') under `root` for reading; none when it cannot be
    // opened.
    virtual std::unique_ptr<RegistryKey> open_key(RegistryRoot root, std::string_view path) const = 0;
    // A new change event, or none when the system cannot make one.
    virtual std::unique_ptr<ChangeEvent> create_change_event() const = 0;
};

}  // namespace recorder_capture_windows::registry
