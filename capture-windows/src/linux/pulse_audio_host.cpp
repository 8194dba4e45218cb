#include "linux/pulse_audio_host.hpp"

#include "linux/pulse_stream.hpp"

namespace recorder_capture_windows::linux {

using wasapi::AudioError;
using wasapi::AudioErrorKind;

namespace {

// A thread name libpulse's loop keeps (15 bytes at most).
constexpr const char* CAPTURE_THREAD_NAME = "pulse-capture";

// A sink or a source found as the server's default, with the connection its streams will share.
class PulseDevice final : public wasapi::AudioDevice {
public:
    PulseDevice(std::shared_ptr<PulseConnection> connection, PulseDeviceInfo info, bool output)
        : connection_(std::move(connection)), info_(std::move(info)), output_(output) {}

    bool is_output() const override { return output_; }

    std::expected<std::string, AudioError> display_name() const override {
        if (info_.description.empty()) return std::unexpected(AudioError{AudioErrorKind::Backend, std::nullopt});
        return info_.description;
    }

    std::expected<wasapi::StreamConfig, AudioError> default_config() const override {
        return pulse_default_config(info_);
    }

    std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> build_input_stream(
        const wasapi::StreamConfig& config, wasapi::InputCallback data, wasapi::ErrorCallback error) override {
        const std::string& source = output_ ? info_.monitor_source : info_.name;
        auto stream = PulseStream::record(connection_, info_, source, config, std::move(data), std::move(error));
        if (!stream) return std::unexpected(stream.error());
        return std::unique_ptr<wasapi::AudioStream>(std::move(*stream));
    }

    std::expected<std::unique_ptr<wasapi::AudioStream>, AudioError> build_output_stream(
        const wasapi::StreamConfig& config, wasapi::OutputCallback data, wasapi::ErrorCallback error) override {
        if (!output_) {
            return std::unexpected(AudioError{AudioErrorKind::UnsupportedConfiguration,
                                              "PulseAudio: do zdroje zvuku nelze přehrávat"});
        }
        auto stream = PulseStream::playback(connection_, info_, info_.name, config, std::move(data), std::move(error));
        if (!stream) return std::unexpected(stream.error());
        return std::unique_ptr<wasapi::AudioStream>(std::move(*stream));
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    PulseDeviceInfo info_;
    bool output_;
};

}  // namespace

wasapi::StreamConfig pulse_default_config(const PulseDeviceInfo& device) {
    wasapi::StreamConfig config;
    config.channels = device.sample_spec.channels;
    config.sample_rate = device.sample_spec.rate;
    switch (device.sample_spec.format) {
        case PA_SAMPLE_S16NE: config.sample_format = wasapi::SampleFormat::I16; break;
        case PA_SAMPLE_S32NE: config.sample_format = wasapi::SampleFormat::I32; break;
        default: config.sample_format = wasapi::SampleFormat::F32; break;
    }
    return config;
}

PulseAudioHost::PulseAudioHost(std::string client_name) : client_name_(std::move(client_name)) {}

std::expected<std::shared_ptr<PulseConnection>, AudioError> PulseAudioHost::connection() {
    std::lock_guard guard(lock_);
    if (auto live = shared_.lock(); live && !live->lost()) return live;
    auto opened = PulseConnection::open(client_name_, CAPTURE_THREAD_NAME);
    if (!opened) return std::unexpected(AudioError{AudioErrorKind::Backend, opened.error()});
    std::shared_ptr<PulseConnection> connection = std::move(*opened);
    shared_ = connection;
    return connection;
}

std::expected<std::string, AudioError> PulseAudioHost::sound_server() {
    auto connection = this->connection();
    if (!connection) return std::unexpected(connection.error());
    auto info = (*connection)->server_info();
    if (!info) return std::unexpected(AudioError{AudioErrorKind::Backend, info.error()});
    return info->server_name + " " + info->server_version;
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> PulseAudioHost::default_device(Role role) {
    const bool output = role == Role::Output;
    auto connection = this->connection();
    if (!connection) return std::unexpected(connection.error());
    auto server = (*connection)->server_info();
    if (!server) return std::unexpected(AudioError{AudioErrorKind::Backend, server.error()});
    const std::string& name = output ? server->default_sink : server->default_source;
    if (name.empty()) return nullptr;
    auto device = output ? (*connection)->sink(name) : (*connection)->source(name);
    // A default that vanished meanwhile is no device; a connection that failed is an error.
    if (!device) {
        if ((*connection)->lost()) return std::unexpected(AudioError{AudioErrorKind::Backend, device.error()});
        return nullptr;
    }
    if (device->monitor) return nullptr;
    return std::make_unique<PulseDevice>(std::move(*connection), std::move(*device), output);
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> PulseAudioHost::default_input_device() {
    return default_device(Role::Input);
}

std::expected<std::unique_ptr<wasapi::AudioDevice>, AudioError> PulseAudioHost::default_output_device() {
    return default_device(Role::Output);
}

}  // namespace recorder_capture_windows::linux
