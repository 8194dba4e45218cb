#include "windows/default_device_watch.hpp"

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <mutex>

#include "windows/com_ptr.hpp"
#include "windows/wasapi_error.hpp"

namespace recorder_capture_windows::windows {

namespace {

// The notification client. The system keeps references to it while it is registered, so it counts its
// own; the callback is cut off under a lock before the registration ends, so that a notification already
// under way finishes before the owner's state goes.
class NotificationClient final : public IMMNotificationClient {
public:
    explicit NotificationClient(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

    void cut_off() {
        std::lock_guard guard(lock_);
        on_change_ = nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR) override {
        // Each change comes once per role; the console role is the one the capture opens.
        if (role != eConsole) return S_OK;
        std::lock_guard guard(lock_);
        if (on_change_) {
            try {
                on_change_();
            } catch (...) {
                // Nothing may cross back into the system's thread.
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    ~NotificationClient() = default;

    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    std::function<void()> on_change_;
};

}  // namespace

struct DefaultDeviceWatch::Registration {
    ComPtr<IMMDeviceEnumerator> enumerator;
    NotificationClient* client = nullptr;

    ~Registration() {
        if (!client) return;
        client->cut_off();
        enumerator->UnregisterEndpointNotificationCallback(client);
        client->Release();
    }
};

DefaultDeviceWatch::DefaultDeviceWatch(std::unique_ptr<Registration> registration)
    : registration_(std::move(registration)) {}

DefaultDeviceWatch::~DefaultDeviceWatch() = default;

std::expected<std::unique_ptr<DefaultDeviceWatch>, wasapi::AudioError> DefaultDeviceWatch::start(
    std::function<void()> on_change) {
    enter_com_apartment();
    auto registration = std::make_unique<Registration>();
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  registration->enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(wasapi_error("CoCreateInstance(MMDeviceEnumerator)", hr));
    auto* client = new NotificationClient(std::move(on_change));
    hr = registration->enumerator->RegisterEndpointNotificationCallback(client);
    if (FAILED(hr)) {
        client->Release();
        return std::unexpected(wasapi_error("IMMDeviceEnumerator::RegisterEndpointNotificationCallback", hr));
    }
    registration->client = client;
    return std::unique_ptr<DefaultDeviceWatch>(new DefaultDeviceWatch(std::move(registration)));
}

}  // namespace recorder_capture_windows::windows
