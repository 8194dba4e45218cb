#include "windows/support/registry_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace windows_test {

namespace {

HKEY create_key(HKEY hive, const std::wstring& path) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "creating a test key";
    return key;
}

}  // namespace

RegistryWriter::~RegistryWriter() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(it->hive, it->path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        if (it->existed) {
            RegSetValueExW(key, it->name.c_str(), 0, it->type, it->bytes.data(), static_cast<DWORD>(it->bytes.size()));
        } else {
            RegDeleteValueW(key, it->name.c_str());
        }
        RegCloseKey(key);
    }
    for (const auto& [hive, path] : created_) {
        RegDeleteTreeW(hive, path.c_str());
        RegDeleteKeyW(hive, path.c_str());
    }
}

void RegistryWriter::save_value(HKEY hive, const std::wstring& path, const std::wstring& name) {
    SavedValue saved{hive, path, name, false, 0, {}};
    DWORD size = 0;
    if (RegGetValueW(hive, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) ==
        ERROR_SUCCESS) {
        saved.bytes.resize(size);
        saved.existed = RegGetValueW(hive, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                                     saved.bytes.data(), &size) == ERROR_SUCCESS;
        saved.bytes.resize(size);
    }
    saved_.push_back(std::move(saved));
}

void RegistryWriter::delete_tree(HKEY hive, const std::wstring& path) {
    RegDeleteTreeW(hive, path.c_str());
    RegDeleteKeyW(hive, path.c_str());
    if (std::find(created_.begin(), created_.end(), std::pair{hive, path}) == created_.end()) {
        created_.emplace_back(hive, path);
    }
}

void RegistryWriter::set_bytes(HKEY hive, const std::wstring& path, const std::wstring& name, DWORD type,
                               const std::vector<std::uint8_t>& bytes) {
    save_value(hive, path, name);
    HKEY key = create_key(hive, path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

void RegistryWriter::set_string(HKEY hive, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(text.c_str());
    set_bytes(hive, path, name, REG_SZ, std::vector<std::uint8_t>(first, first + (text.size() + 1) * sizeof(wchar_t)));
}

void RegistryWriter::set_qword(HKEY hive, const std::wstring& path, const std::wstring& name, std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    set_bytes(hive, path, name, REG_QWORD, bytes);
}

void RegistryWriter::delete_value(HKEY hive, const std::wstring& path, const std::wstring& name) {
    save_value(hive, path, name);
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
}

}  // namespace windows_test
