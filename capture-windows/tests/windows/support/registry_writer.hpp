#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes to the real registry as another program would, and puts back what it changed when it goes: keys it
// created are deleted, values it replaced get their old data back.
namespace windows_test {

class RegistryWriter {
public:
    RegistryWriter() = default;
    ~RegistryWriter();
    RegistryWriter(const RegistryWriter&) = delete;
    RegistryWriter& operator=(const RegistryWriter&) = delete;

    // Removes the key with everything below it; put back as it was at the end.
    void delete_tree(HKEY hive, const std::wstring& path);
    void set_string(HKEY hive, const std::wstring& path, const std::wstring& name, const std::wstring& text);
    void set_qword(HKEY hive, const std::wstring& path, const std::wstring& name, std::uint64_t value);
    void set_bytes(HKEY hive, const std::wstring& path, const std::wstring& name, DWORD type,
                   const std::vector<std::uint8_t>& bytes);
    void delete_value(HKEY hive, const std::wstring& path, const std::wstring& name);

private:
    struct SavedValue {
        HKEY hive;
        std::wstring path;
        std::wstring name;
        bool existed = false;
        DWORD type = 0;
        std::vector<std::uint8_t> bytes;
    };
    void save_value(HKEY hive, const std::wstring& path, const std::wstring& name);

    std::vector<SavedValue> saved_;
    // Trees deleted or created by the test, deleted again at the end (a saved tree is only recreated by its
    // values, which is all these tests touch).
    std::vector<std::pair<HKEY, std::wstring>> created_;
};

}  // namespace windows_test
