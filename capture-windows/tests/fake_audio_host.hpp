#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wasapi/audio_host.hpp"

// An audio device layer in memory: devices whose look-ups, configurations, builds and starts can be made to
// fail, and streams the test feeds with buffers and errors. Every build, start and drop is written down.
namespace fake_audio {

using recorder_capture_windows::wasapi::AudioError;
using recorder_capture_windows::wasapi::AudioErrorKind;
using recorder_capture_windows::wasapi::StreamConfig;

struct DeviceSpec {
    std::string id;
    bool output = false;
    std::optional<std::string> name;  // none: the name cannot be read
    std::optional<StreamConfig> config;
    std::optional<AudioError> config_error;
    std::optional<AudioError> build_input_error;
    std::optional<AudioError> play_input_error;
    std::optional<AudioError> build_output_error;
    std::optional<AudioError> play_output_error;
};

class FakeHost;

// A live stream of the fake layer.
class FakeStream final : public recorder_capture_windows::wasapi::AudioStream {
public:
    FakeStream(FakeHost& host, std::string label, recorder_capture_windows::wasapi::InputCallback input,
               recorder_capture_windows::wasapi::OutputCallback output, recorder_capture_windows::wasapi::ErrorCallback error,
               std::optional<AudioError> play_error);
    ~FakeStream() override;
    std::expected<void, AudioError> play() override;

    const std::string& label() const { return label_; }
    bool playing() const { return playing_; }
    // Hands one buffer to the data callback, which must be of type T.
    template <class T> void deliver(std::vector<T> samples) {
        std::get<std::function<void(std::span<const T>)>>(input_)(std::span<const T>(samples));
    }
    // Asks the output callback, which must be of type T, to fill `samples`.
    template <class T> void fill(std::vector<T>& samples) {
        std::get<std::function<void(std::span<T>)>>(output_)(std::span<T>(samples));
    }
    std::size_t input_type() const { return input_.index(); }
    void fail(AudioError error) { error_(std::move(error)); }

private:
    FakeHost& host_;
    std::string label_;
    recorder_capture_windows::wasapi::InputCallback input_;
    recorder_capture_windows::wasapi::OutputCallback output_;
    recorder_capture_windows::wasapi::ErrorCallback error_;
    std::optional<AudioError> play_error_;
    bool playing_ = false;
};

class FakeHost final : public recorder_capture_windows::wasapi::AudioHost {
public:
    FakeHost();

    // The default devices, none when absent; the look-up fails with the error when one is set.
    void set_input(std::optional<DeviceSpec> spec, std::optional<AudioError> lookup_error = std::nullopt);
    void set_output(std::optional<DeviceSpec> spec, std::optional<AudioError> lookup_error = std::nullopt);

    std::expected<std::string, AudioError> sound_server() override { return std::string("fake 1.0"); }
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, AudioError> default_input_device() override;
    std::expected<std::unique_ptr<recorder_capture_windows::wasapi::AudioDevice>, AudioError> default_output_device() override;
    std::string capture_mode() const override { return "fake loopback"; }

    // "build input mic", "play output speakers", "drop input speakers", ... in the order they happened.
    std::vector<std::string> events() const;
    void clear_events();
    // Labels ("input mic", "output speakers") of the streams alive now.
    std::vector<std::string> live() const;
    // Runs `use` on the live stream with that label; false when there is none.
    bool with_stream(const std::string& label, const std::function<void(FakeStream&)>& use);

    // For the streams.
    void note(const std::string& event);
    void add_live(FakeStream* stream);
    void remove_live(FakeStream* stream);

private:
    mutable std::mutex lock_;
    std::optional<DeviceSpec> input_;
    std::optional<AudioError> input_error_;
    std::optional<DeviceSpec> output_;
    std::optional<AudioError> output_error_;
    std::vector<std::string> events_;
    std::vector<FakeStream*> live_;
};

// A device spec with a readable name and configuration.
DeviceSpec device(const std::string& id, bool output, StreamConfig config);

}  // namespace fake_audio
