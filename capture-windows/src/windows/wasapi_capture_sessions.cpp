#include "windows/wasapi_capture_sessions.hpp"

#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include "windows/com_ptr.hpp"
#include "windows/win32_error.hpp"

namespace recorder_capture_windows::windows {

namespace {

sessions::SessionError session_error(HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    std::string message = system_message(code);
    return {message.empty() ? std::nullopt : std::optional<std::string>(std::move(message)), code};
}

sessions::SessionState session_state(AudioSessionState state) {
    switch (state) {
        case AudioSessionStateActive: return sessions::SessionState::Active;
        case AudioSessionStateExpired: return sessions::SessionState::Expired;
        default: return sessions::SessionState::Inactive;
    }
}

}  // namespace

std::expected<std::vector<sessions::CaptureSession>, sessions::SessionError>
WasapiCaptureSessions::default_capture_sessions() {
    enter_com_apartment();
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(session_error(hr));
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
    if (FAILED(hr)) return std::unexpected(session_error(hr));
    ComPtr<IAudioSessionManager2> manager;
    hr = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void());
    if (FAILED(hr)) return std::unexpected(session_error(hr));
    ComPtr<IAudioSessionEnumerator> list;
    hr = manager->GetSessionEnumerator(list.put());
    if (FAILED(hr)) return std::unexpected(session_error(hr));
    int count = 0;
    hr = list->GetCount(&count);
    if (FAILED(hr)) return std::unexpected(session_error(hr));

    std::vector<sessions::CaptureSession> found;
    for (int index = 0; index < count; ++index) {
        ComPtr<IAudioSessionControl> control;
        hr = list->GetSession(index, control.put());
        if (FAILED(hr)) return std::unexpected(session_error(hr));
        ComPtr<IAudioSessionControl2> control2;
        hr = control->QueryInterface(__uuidof(IAudioSessionControl2), control2.put_void());
        if (FAILED(hr)) return std::unexpected(session_error(hr));
        AudioSessionState state = AudioSessionStateInactive;
        hr = control2->GetState(&state);
        if (FAILED(hr)) return std::unexpected(session_error(hr));
        // A session of several processes answers AUDCLNT_S_NO_SINGLE_PROCESS (a success) and no one id.
        DWORD pid = 0;
        hr = control2->GetProcessId(&pid);
        if (FAILED(hr)) return std::unexpected(session_error(hr));
        found.push_back({session_state(state), hr == S_OK ? static_cast<std::uint32_t>(pid) : 0});
    }
    return found;
}

}  // namespace recorder_capture_windows::windows
