#include "windows/wasapi_error.hpp"

#include <windows.h>
#include <audioclient.h>

#include <fmt/format.h>

#include "windows/win32_error.hpp"

namespace recorder_capture_windows::windows {

namespace {

// The audio client's codes have no system message; their names tell a reader of the log what happened.
std::string_view audio_client_code_name(HRESULT hresult) {
    switch (hresult) {
        case AUDCLNT_E_DEVICE_INVALIDATED: return "AUDCLNT_E_DEVICE_INVALIDATED";
        case AUDCLNT_E_DEVICE_IN_USE: return "AUDCLNT_E_DEVICE_IN_USE";
        case AUDCLNT_E_UNSUPPORTED_FORMAT: return "AUDCLNT_E_UNSUPPORTED_FORMAT";
        case AUDCLNT_E_WRONG_ENDPOINT_TYPE: return "AUDCLNT_E_WRONG_ENDPOINT_TYPE";
        case AUDCLNT_E_SERVICE_NOT_RUNNING: return "AUDCLNT_E_SERVICE_NOT_RUNNING";
        case AUDCLNT_E_ENDPOINT_CREATE_FAILED: return "AUDCLNT_E_ENDPOINT_CREATE_FAILED";
        default: return {};
    }
}

}  // namespace

wasapi::AudioError wasapi_error(std::string_view call, std::int32_t hresult) {
    auto kind = wasapi::AudioErrorKind::Backend;
    if (hresult == AUDCLNT_E_DEVICE_INVALIDATED || hresult == static_cast<HRESULT>(0x80070490) /* E_NOTFOUND */) {
        kind = wasapi::AudioErrorKind::DeviceLost;
    } else if (hresult == AUDCLNT_E_UNSUPPORTED_FORMAT) {
        kind = wasapi::AudioErrorKind::UnsupportedConfiguration;
    }
    const auto code = static_cast<std::uint32_t>(hresult);
    const std::string_view name = audio_client_code_name(hresult);
    const std::string described = name.empty() ? describe_code(code) : fmt::format("{} (0x{:08X})", name, code);
    return wasapi::AudioError{kind, fmt::format("{}: {}", call, described)};
}

}  // namespace recorder_capture_windows::windows
