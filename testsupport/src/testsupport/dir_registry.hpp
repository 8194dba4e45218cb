#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_reader.hpp"
#include "testsupport/temp_dir.hpp"

namespace testsupport {

// A registry kept in a folder: a key is a directory, a value a file holding the value's bytes. Names are
// matched without regard to ASCII case and subkeys are listed in that case-blind order, as the system's
// registry does; change notification watches the key's folder tree with inotify, so a change made by a
// test while a reader waits ends the wait.
class DirRegistry final : public recorder_capture_windows::registry::RegistryReader {
public:
    using Root = recorder_capture_windows::registry::RegistryRoot;

    DirRegistry();

    std::unique_ptr<recorder_capture_windows::registry::RegistryKey> open_key(Root root,
                                                                             std::string_view path) const override;
    std::unique_ptr<recorder_capture_windows::registry::ChangeEvent> create_change_event() const override;

    // Changes, as another program makes them; missing keys on the way are created.
    void create_key(Root root, std::string_view path) const;
    // Removes the key with everything below it.
    void delete_key(Root root, std::string_view path) const;
    void set_value(Root root, std::string_view path, std::string_view name, const std::vector<std::uint8_t>& bytes) const;
    // A text value as the system stores one: UTF-16 little-endian with its terminating NUL.
    void set_string(Root root, std::string_view path, std::string_view name, std::string_view utf8) const;
    // A 64-bit little-endian number.
    void set_qword(Root root, std::string_view path, std::string_view name, std::uint64_t value) const;
    void delete_value(Root root, std::string_view path, std::string_view name) const;

    // Makes `create_change_event` fail, as on a system out of event objects.
    void refuse_change_events(bool refuse) { refuse_events_ = refuse; }

private:
    std::filesystem::path key_folder(Root root, std::string_view path, bool create) const;
    void replace_file(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) const;

    TempDir dir_;
    std::atomic<bool> refuse_events_{false};
    mutable std::atomic<std::uint64_t> temp_serial_{0};
};

}  // namespace testsupport
