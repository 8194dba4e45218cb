#include "windows/wasapi_stream.hpp"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "windows/com_ptr.hpp"
#include "windows/default_device_watch.hpp"
#include "windows/wasapi_error.hpp"
#include "windows/wasapi_format.hpp"

namespace recorder_capture_windows::windows {

namespace {

using wasapi::AudioError;
using wasapi::AudioErrorKind;

// 100 ns units: the endpoint buffer holds 100 ms, room for a thread a loaded system wakes late.
constexpr REFERENCE_TIME BUFFER_DURATION = 1'000'000;
// The longest sleep between two looks at the buffer when its event does not come.
constexpr DWORD POLL_MS = 10;

// The sample type of a data callback: T of std::function<void(std::span<T>)>.
template <class Callback>
struct SpanElement;
template <class T>
struct SpanElement<std::function<void(std::span<T>)>> {
    using type = T;
};

// Hands `samples` samples at `bytes` to the callback alternative held, as its own sample type.
template <class Callbacks, class Bytes>
void hand_over(Callbacks& callbacks, Bytes* bytes, std::size_t samples) {
    std::visit(
        [&](auto& callback) {
            using T = typename SpanElement<std::decay_t<decltype(callback)>>::type;
            if (callback) callback(std::span<T>(static_cast<T*>(bytes), samples));
        },
        callbacks);
}

// The one sample format each callback alternative stands for, in the order of the variants.
constexpr wasapi::SampleFormat CALLBACK_FORMATS[] = {wasapi::SampleFormat::I16, wasapi::SampleFormat::I32,
                                                     wasapi::SampleFormat::U16, wasapi::SampleFormat::F32};

// An owned event handle.
class Event {
public:
    Event() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

class WasapiStream final : public wasapi::AudioStream {
public:
    WasapiStream(wasapi::InputCallback input, wasapi::OutputCallback output, bool render, wasapi::ErrorCallback error)
        : input_(std::move(input)), output_(std::move(output)), render_(render), error_(std::move(error)) {}

    ~WasapiStream() override {
        // No callback runs once the stream is gone: the route watch goes first, then the thread.
        watch_.reset();
        if (thread_.joinable()) {
            SetEvent(stop_.get());
            thread_.join();
        }
        if (started_) client_->Stop();
    }
    WasapiStream(const WasapiStream&) = delete;
    WasapiStream& operator=(const WasapiStream&) = delete;

    std::expected<void, AudioError> open(IMMDevice& device, bool loopback, const wasapi::StreamConfig& config) {
        enter_com_apartment();
        if (!buffer_event_.get() || !stop_.get()) return std::unexpected(wasapi_error("CreateEventW", HRESULT_FROM_WIN32(GetLastError())));
        const std::size_t alternative = render_ ? output_.index() : input_.index();
        if (CALLBACK_FORMATS[alternative] != config.sample_format) {
            return std::unexpected(AudioError{AudioErrorKind::UnsupportedConfiguration,
                                              "datové zpětné volání neodpovídá formátu vzorků"});
        }
        HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IMMDevice::Activate(IAudioClient)", hr));
        CoTaskMemory<WAVEFORMATEX> mix;
        hr = client_->GetMixFormat(mix.put());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::GetMixFormat", hr));
        auto format = format_for_config(config, *mix.get());
        if (!format) return std::unexpected(format.error());
        const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST |
                            (loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_DURATION, 0, &format->Format, nullptr);
        if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::Initialize", hr));
        hr = client_->SetEventHandle(buffer_event_.get());
        if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::SetEventHandle", hr));
        hr = client_->GetBufferSize(&buffer_frames_);
        if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::GetBufferSize", hr));
        if (render_) {
            hr = client_->GetService(__uuidof(IAudioRenderClient), render_client_.put_void());
            if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::GetService(IAudioRenderClient)", hr));
        } else {
            hr = client_->GetService(__uuidof(IAudioCaptureClient), capture_client_.put_void());
            if (FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::GetService(IAudioCaptureClient)", hr));
        }
        channels_ = format->Format.nChannels;
        // A packet the endpoint flags silent is handed on as this buffer of zeros (the silence of every
        // format WASAPI has).
        silence_.assign((static_cast<std::size_t>(buffer_frames_) * format->Format.nBlockAlign + 7) / 8, 0);

        auto watch = DefaultDeviceWatch::start([this] { report(AudioError{AudioErrorKind::RouteChanged, std::nullopt}); });
        if (!watch) return std::unexpected(watch.error());
        watch_ = std::move(*watch);
        return {};
    }

    std::expected<void, AudioError> play() override {
        if (started_) return {};
        if (render_) {
            // The whole buffer is filled before the endpoint starts, so that it starts with no gap.
            if (HRESULT hr = fill(); FAILED(hr)) return std::unexpected(wasapi_error("IAudioRenderClient::GetBuffer", hr));
        }
        if (HRESULT hr = client_->Start(); FAILED(hr)) return std::unexpected(wasapi_error("IAudioClient::Start", hr));
        started_ = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            client_->Stop();
            started_ = false;
            return std::unexpected(AudioError{AudioErrorKind::Backend, std::string("vlákno proudu nelze spustit: ") + e.what()});
        }
        return {};
    }

private:
    void report(AudioError error) {
        try {
            error_(std::move(error));
        } catch (...) {
            // An error callback that fails has nothing more to tell.
        }
    }

    void run() noexcept {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HANDLE handles[2] = {stop_.get(), buffer_event_.get()};
        while (true) {
            const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, POLL_MS);
            if (woke == WAIT_OBJECT_0) break;
            if (woke == WAIT_FAILED) {
                report(wasapi_error("WaitForMultipleObjects", HRESULT_FROM_WIN32(GetLastError())));
                break;
            }
            const HRESULT hr = render_ ? fill() : drain();
            if (FAILED(hr)) {
                report(wasapi_error(render_ ? "IAudioRenderClient::GetBuffer" : "IAudioCaptureClient::GetBuffer", hr));
                break;
            }
        }
        if (SUCCEEDED(com)) CoUninitialize();
    }

    HRESULT drain() {
        UINT32 packet = 0;
        HRESULT hr = S_OK;
        while (SUCCEEDED(hr = capture_client_->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = capture_client_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            if (hr == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
            const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || !data;
            const void* samples = silent ? static_cast<const void*>(silence_.data()) : data;
            hand_over(input_, samples, static_cast<std::size_t>(std::min(frames, buffer_frames_)) * channels_);
            hr = capture_client_->ReleaseBuffer(frames);
            if (FAILED(hr)) return hr;
        }
        return hr;
    }

    HRESULT fill() {
        UINT32 padding = 0;
        HRESULT hr = client_->GetCurrentPadding(&padding);
        if (FAILED(hr)) return hr;
        const UINT32 frames = buffer_frames_ - std::min(padding, buffer_frames_);
        if (frames == 0) return S_OK;
        BYTE* data = nullptr;
        hr = render_client_->GetBuffer(frames, &data);
        if (FAILED(hr)) return hr;
        hand_over(output_, static_cast<void*>(data), static_cast<std::size_t>(frames) * channels_);
        return render_client_->ReleaseBuffer(frames, 0);
    }

    wasapi::InputCallback input_;
    wasapi::OutputCallback output_;
    const bool render_;
    wasapi::ErrorCallback error_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_client_;
    ComPtr<IAudioRenderClient> render_client_;
    Event buffer_event_;
    Event stop_;
    UINT32 buffer_frames_ = 0;
    std::size_t channels_ = 0;
    std::vector<std::uint64_t> silence_;
    std::unique_ptr<DefaultDeviceWatch> watch_;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> open_capture_stream(
    IMMDevice& device, bool loopback, const wasapi::StreamConfig& config, wasapi::InputCallback data,
    wasapi::ErrorCallback error) {
    auto stream = std::make_unique<WasapiStream>(std::move(data), wasapi::OutputCallback{}, false, std::move(error));
    if (auto opened = stream->open(device, loopback, config); !opened) return std::unexpected(opened.error());
    return stream;
}

std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> open_render_stream(
    IMMDevice& device, const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error) {
    auto stream = std::make_unique<WasapiStream>(wasapi::InputCallback{}, std::move(data), true, std::move(error));
    if (auto opened = stream->open(device, false, config); !opened) return std::unexpected(opened.error());
    return stream;
}

}  // namespace recorder_capture_windows::windows
