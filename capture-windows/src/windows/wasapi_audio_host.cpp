#include "windows/wasapi_audio_host.hpp"

#include <initguid.h>
#include <windows.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include "windows/com_ptr.hpp"
#include "windows/wasapi_error.hpp"
#include "windows/wasapi_format.hpp"
#include "windows/wasapi_stream.hpp"
#include "windows/win32_text.hpp"

namespace recorder_capture_windows::windows {

namespace {

using wasapi::AudioError;
using wasapi::AudioErrorKind;

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): the system has no default endpoint of that kind.
constexpr HRESULT NO_ENDPOINT = static_cast<HRESULT>(0x80070490);

std::expected<ComPtr<IMMDeviceEnumerator>, AudioError> device_enumerator() {
    enter_com_apartment();
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(wasapi_error("CoCreateInstance(MMDeviceEnumerator)", hr));
    return enumerator;
}

// A text property of the endpoint; none when it is missing or not text.
std::optional<std::string> text_property(IPropertyStore& store, const PROPERTYKEY& key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    std::optional<std::string> text;
    if (SUCCEEDED(store.GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
        text = utf8_text(value.pwszVal);
    }
    PropVariantClear(&value);
    return text;
}

class WasapiDevice final : public wasapi::AudioDevice {
public:
    WasapiDevice(ComPtr<IMMDevice> device, bool output) : device_(std::move(device)), output_(output) {}

    bool is_output() const override { return output_; }

    std::expected<std::string, AudioError> display_name() const override {
        enter_com_apartment();
        ComPtr<IPropertyStore> store;
        const HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.put());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IMMDevice::OpenPropertyStore", hr));
        for (const PROPERTYKEY& key : {PKEY_Device_FriendlyName, PKEY_Device_DeviceDesc}) {
            if (auto name = text_property(*store.get(), key); name && !name->empty()) return *name;
        }
        return std::unexpected(AudioError{AudioErrorKind::Backend, "zařízení nemá název"});
    }

    std::expected<wasapi::StreamConfig, AudioError> default_config() const override {
        enter_com_apartment();
        ComPtr<IAudioClient> client;
        HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IMMDevice::Activate(IAudioClient)", hr));
        CoTaskMemory<WAVEFORMATEX> mix;
        hr = client->GetMixFormat(mix.put());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::GetMixFormat", hr));
        return config_of_format(*mix.get());
    }

    std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> build_input_stream(
        const wasapi::StreamConfig& config, wasapi::InputCallback data, wasapi::ErrorCallback error) override {
        return open_capture_stream(*device_.get(), output_, config, std::move(data), std::move(error));
    }

    std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> build_output_stream(
        const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error) override {
        if (!output_) return std::unexpected(AudioError{AudioErrorKind::UnsupportedConfiguration, "vstupní zařízení nic nepřehrává"});
        return open_render_stream(*device_.get(), config, std::move(data), std::move(error));
    }

private:
    ComPtr<IMMDevice> device_;
    bool output_;
};

}  // namespace

std::expected<std::string, AudioError> WasapiAudioHost::sound_server() {
    auto enumerator = device_enumerator();
    if (!enumerator) return std::unexpected(enumerator.error());
    return "Windows Audio (WASAPI)";
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> WasapiAudioHost::default_input_device() {
    return default_device(false);
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> WasapiAudioHost::default_output_device() {
    return default_device(true);
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> WasapiAudioHost::default_device(bool output) {
    auto enumerator = device_enumerator();
    if (!enumerator) return std::unexpected(enumerator.error());
    ComPtr<IMMDevice> device;
    const HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(output ? eRender : eCapture, eConsole, device.put());
    if (hr == NO_ENDPOINT) return std::unique_ptr<wasapi::AudioDevice>();
    if (FAILED(hr)) return std::unexpected(wasapi_error("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr));
    return std::make_unique<WasapiDevice>(std::move(device), output);
}

}  // namespace recorder_capture_windows::windows
