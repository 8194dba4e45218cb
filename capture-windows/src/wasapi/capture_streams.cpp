#include "wasapi/capture_streams.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "mixer/capture_callbacks.hpp"
#include "wasapi/wasapi_log.hpp"

namespace recorder_capture_windows::wasapi {

namespace mixer = recorder_audio::mixer;

namespace {

enum class Source { Microphone, System };

AudioError unknown_format(SampleFormat format) {
    return AudioError{AudioErrorKind::UnsupportedConfiguration,
                      fmt::format("neznámý formát vzorků {}", sample_format_name(format))};
}

// The data callback of a source for one sample type: the Mixer's conversion and push.
template <class T>
std::function<void(std::span<const T>)> push_into(std::shared_ptr<mixer::Mixer> m, std::size_t channels, Source source,
                                                  void (*microphone)(mixer::Mixer&, std::span<const T>, std::size_t),
                                                  void (*system)(mixer::Mixer&, std::span<const T>, std::size_t)) {
    auto push = source == Source::Microphone ? microphone : system;
    return [m = std::move(m), channels, push](std::span<const T> buffer) { push(*m, buffer, channels); };
}

std::optional<InputCallback> data_callback(SampleFormat format, std::shared_ptr<mixer::Mixer> m, std::size_t channels,
                                           Source source) {
    switch (format) {
        case SampleFormat::I16:
            return push_into<std::int16_t>(std::move(m), channels, source, mixer::on_microphone_i16, mixer::on_system_i16);
        case SampleFormat::I32:
            return push_into<std::int32_t>(std::move(m), channels, source, mixer::on_microphone_i32, mixer::on_system_i32);
        case SampleFormat::U16:
            return push_into<std::uint16_t>(std::move(m), channels, source, mixer::on_microphone_u16, mixer::on_system_u16);
        case SampleFormat::F32:
            return push_into<float>(std::move(m), channels, source, mixer::on_microphone_f32, mixer::on_system_f32);
        default: return std::nullopt;
    }
}

std::optional<OutputCallback> silence_callback(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return std::function<void(std::span<std::int16_t>)>(mixer::fill_silence_i16);
        case SampleFormat::I32: return std::function<void(std::span<std::int32_t>)>(mixer::fill_silence_i32);
        case SampleFormat::U16: return std::function<void(std::span<std::uint16_t>)>(mixer::fill_silence_u16);
        case SampleFormat::F32: return std::function<void(std::span<float>)>(mixer::fill_silence_f32);
        default: return std::nullopt;
    }
}

ErrorCallback error_callback(StreamErrorState state) {
    return [state = std::move(state)](AudioError error) { on_stream_error(state, std::move(error)); };
}

std::expected<std::unique_ptr<AudioStream>, AudioError> build_capture_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<mixer::Mixer> m, std::size_t channels,
    Source source, StreamErrorState errors) {
    // The device's own channel count and rate, in its own sample type; the layer picks the buffer size.
    auto data = data_callback(config.sample_format, std::move(m), channels, source);
    if (!data) return std::unexpected(unknown_format(config.sample_format));
    return device.build_input_stream(config, std::move(*data), error_callback(std::move(errors)));
}

}  // namespace

void on_stream_error(const StreamErrorState& state, AudioError error) {
    if (error.kind == AudioErrorKind::RouteChanged) {
        state.output_changed->exchange(true);
        return;
    }
    const std::string text = fmt::format("{}: {}", state.label, error.text());
    log()->warn("{}", text);
    if (error.kind == AudioErrorKind::DeviceLost && state.lost) state.lost->set_if_empty(text);
}

std::expected<std::unique_ptr<AudioStream>, AudioError> build_microphone_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<mixer::Mixer> m, std::size_t channels,
    std::shared_ptr<std::atomic<bool>> output_changed, std::shared_ptr<ProblemSlot> lost) {
    return build_capture_stream(device, config, std::move(m), channels, Source::Microphone,
                                {std::move(output_changed), MICROPHONE_LABEL, std::move(lost)});
}

std::expected<std::unique_ptr<AudioStream>, AudioError> build_system_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<mixer::Mixer> m, std::size_t channels,
    std::shared_ptr<std::atomic<bool>> output_changed) {
    return build_capture_stream(device, config, std::move(m), channels, Source::System,
                                {std::move(output_changed), SYSTEM_LABEL, nullptr});
}

std::expected<std::unique_ptr<AudioStream>, AudioError> build_silent_output_stream(
    AudioDevice& device, const StreamConfig& config, std::shared_ptr<std::atomic<bool>> output_changed) {
    auto fill = silence_callback(config.sample_format);
    if (!fill) return std::unexpected(unknown_format(config.sample_format));
    return device.build_output_stream(config, std::move(*fill),
                                      error_callback({std::move(output_changed), SILENT_OUTPUT_LABEL, nullptr}));
}

}  // namespace recorder_capture_windows::wasapi
