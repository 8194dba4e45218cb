#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The audio device layer the capture speaks to: the system's default devices, their configuration as the
// system mixes them, input streams (loopback capture on an output device), output streams and display
// names. One adapter per sound system implements it (PulseAudio in linux/); nothing of a sound system's
// own types appears here.
namespace recorder_capture_windows::wasapi {

// Sample formats a device can report; the capture takes I16, I32, U16 and F32.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I16", "F32", ...: the names the user texts use.
std::string_view sample_format_name(SampleFormat format);

// A device's configuration as the system mixes its sound, and the configuration a stream asks for.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;

    bool operator==(const StreamConfig&) const = default;
};

enum class AudioErrorKind {
    // The system's default input or output device changed; the stream itself goes on.
    RouteChanged,
    // The device cannot run the configuration asked for.
    UnsupportedConfiguration,
    // The device or the sound server went away: the stream delivers nothing more.
    DeviceLost,
    // Any other failure of the sound system.
    Backend,
};

struct AudioError {
    AudioErrorKind kind = AudioErrorKind::Backend;
    std::optional<std::string> message;

    // The message when there is one, else the description of the kind.
    std::string text() const;
};

// The description of a kind, the text of an error without a message.
std::string_view audio_error_kind_description(AudioErrorKind kind);

// Data callbacks get each buffer of interleaved samples (all frames, all channels) in the stream's sample
// type: the alternative held chooses the type of the stream.
using InputCallback = std::variant<std::function<void(std::span<const std::int16_t>)>,
                                   std::function<void(std::span<const std::int32_t>)>,
                                   std::function<void(std::span<const std::uint16_t>)>,
                                   std::function<void(std::span<const float>)>>;
// Output callbacks fill each buffer the device wants for one period.
using OutputCallback =
    std::variant<std::function<void(std::span<std::int16_t>)>, std::function<void(std::span<std::int32_t>)>,
                 std::function<void(std::span<std::uint16_t>)>, std::function<void(std::span<float>)>>;
// Errors of a running stream. A change of the system's default input or output device reaches every live
// stream as an error of the RouteChanged kind.
using ErrorCallback = std::function<void(AudioError)>;

// A built stream. It delivers (or asks for) buffers only once `play` succeeded; dropping it stops it and
// ends its thread, after which none of its callbacks runs.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    virtual std::expected<void, AudioError> play() = 0;
};

// One device. Dropping the handle releases it; streams built on it keep what they need.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    virtual bool is_output() const = 0;
    // The name the system shows the user for the device.
    virtual std::expected<std::string, AudioError> display_name() const = 0;
    // The configuration the system mixes the device's sound in.
    virtual std::expected<StreamConfig, AudioError> default_config() const = 0;
    // A capture stream on the device; on an output device it captures what the device plays (loopback).
    // The callbacks run on the stream's own thread.
    virtual std::expected<std::unique_ptr<AudioStream>, AudioError> build_input_stream(const StreamConfig& config,
                                                                                        InputCallback data,
                                                                                        ErrorCallback error) = 0;
    // A render stream on an output device.
    virtual std::expected<std::unique_ptr<AudioStream>, AudioError> build_output_stream(const StreamConfig& config,
                                                                                         OutputCallback data,
                                                                                         ErrorCallback error) = 0;
};

// The sound system of this computer.
class AudioHost {
public:
    virtual ~AudioHost() = default;

    // The sound server this host reaches, for the log ("PulseAudio 16.1 (pulseaudio)"); an error when it
    // cannot be reached.
    virtual std::expected<std::string, AudioError> sound_server() = 0;
    // The system's default capture device: null when there is none (a device that only mirrors an
    // output, such as a monitor, is no microphone).
    virtual std::expected<std::unique_ptr<AudioDevice>, AudioError> default_input_device() = 0;
    // The system's default output device: null when there is none.
    virtual std::expected<std::unique_ptr<AudioDevice>, AudioError> default_output_device() = 0;
    // How the system sound is captured, as the logs name it ("WASAPI endpoint loopback").
    virtual std::string capture_mode() const = 0;
};

// Releases a device handle; does nothing without one.
inline void drop_audio_device(std::unique_ptr<AudioDevice> device) { device.reset(); }

}  // namespace recorder_capture_windows::wasapi
