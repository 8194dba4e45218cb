#include "windows/dpapi_token_protector.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <limits>

#include "windows/win32_error.hpp"

namespace norvexia_recorder_lib::windows {

namespace {

using recorder_capture_windows::windows::describe_code;
using Result = std::expected<std::vector<std::uint8_t>, std::string>;
using Transform = BOOL(WINAPI*)(DATA_BLOB*, DATA_BLOB*);

// Runs one of the two calls on `input` and takes its output out of the system's memory, which is wiped
// before it is freed: it may hold the token in the clear.
Result transform(std::span<const std::uint8_t> input, const char* call, Transform run) {
    if (input.size() > std::numeric_limits<DWORD>::max()) return std::unexpected(std::string(call) + ": input too large");
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{0, nullptr};
    if (!run(&in, &out)) return std::unexpected(std::string(call) + " failed: " + describe_code(GetLastError()));
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

BOOL WINAPI seal(DATA_BLOB* in, DATA_BLOB* out) {
    return CryptProtectData(in, L"Norvexia Recorder", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
}

BOOL WINAPI unseal(DATA_BLOB* in, DATA_BLOB* out) {
    return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
}

}  // namespace

Result DpapiTokenProtector::protect(std::span<const std::uint8_t> plain) const {
    return transform(plain, "CryptProtectData", seal);
}

Result DpapiTokenProtector::unprotect(std::span<const std::uint8_t> sealed) const {
    return transform(sealed, "CryptUnprotectData", unseal);
}

}  // namespace norvexia_recorder_lib::windows
