#include "fake_audio_host.hpp"

#include <algorithm>

namespace fake_audio {

using recorder_capture_windows::wasapi::AudioDevice;
using recorder_capture_windows::wasapi::AudioStream;
using recorder_capture_windows::wasapi::ErrorCallback;
using recorder_capture_windows::wasapi::InputCallback;
using recorder_capture_windows::wasapi::OutputCallback;

namespace {

class FakeDevice final : public AudioDevice {
public:
    FakeDevice(FakeHost& host, DeviceSpec spec) : host_(host), spec_(std::move(spec)) {}

    bool is_output() const override { return spec_.output; }
    std::expected<std::string, AudioError> display_name() const override {
        if (!spec_.name) return std::unexpected(AudioError{AudioErrorKind::Backend, "no name"});
        return *spec_.name;
    }
    std::expected<StreamConfig, AudioError> default_config() const override {
        if (spec_.config_error) return std::unexpected(*spec_.config_error);
        return spec_.config.value();
    }
    std::expected<std::unique_ptr<AudioStream>, AudioError> build_input_stream(const StreamConfig&, InputCallback data,
                                                                                ErrorCallback error) override {
        host_.note("build input " + spec_.id);
        if (spec_.build_input_error) return std::unexpected(*spec_.build_input_error);
        return std::make_unique<FakeStream>(host_, "input " + spec_.id, std::move(data), OutputCallback{}, std::move(error),
                                            spec_.play_input_error);
    }
    std::expected<std::unique_ptr<AudioStream>, AudioError> build_output_stream(const StreamConfig&, OutputCallback data,
                                                                                 ErrorCallback error) override {
        host_.note("build output " + spec_.id);
        if (spec_.build_output_error) return std::unexpected(*spec_.build_output_error);
        return std::make_unique<FakeStream>(host_, "output " + spec_.id, InputCallback{}, std::move(data), std::move(error),
                                            spec_.play_output_error);
    }

private:
    FakeHost& host_;
    DeviceSpec spec_;
};

}  // namespace

FakeStream::FakeStream(FakeHost& host, std::string label, InputCallback input, OutputCallback output,
                       ErrorCallback error, std::optional<AudioError> play_error)
    : host_(host),
      label_(std::move(label)),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)),
      play_error_(std::move(play_error)) {
    host_.add_live(this);
}

FakeStream::~FakeStream() {
    host_.remove_live(this);
    host_.note("drop " + label_);
}

std::expected<void, AudioError> FakeStream::play() {
    host_.note("play " + label_);
    if (play_error_) return std::unexpected(*play_error_);
    playing_ = true;
    return {};
}

FakeHost::FakeHost() = default;

void FakeHost::set_input(std::optional<DeviceSpec> spec, std::optional<AudioError> lookup_error) {
    std::lock_guard guard(lock_);
    input_ = std::move(spec);
    input_error_ = std::move(lookup_error);
}

void FakeHost::set_output(std::optional<DeviceSpec> spec, std::optional<AudioError> lookup_error) {
    std::lock_guard guard(lock_);
    output_ = std::move(spec);
    output_error_ = std::move(lookup_error);
}

std::expected<std::unique_ptr<AudioDevice>, AudioError> FakeHost::default_input_device() {
    std::lock_guard guard(lock_);
    if (input_error_) return std::unexpected(*input_error_);
    if (!input_) return nullptr;
    return std::make_unique<FakeDevice>(*this, *input_);
}

std::expected<std::unique_ptr<AudioDevice>, AudioError> FakeHost::default_output_device() {
    std::lock_guard guard(lock_);
    if (output_error_) return std::unexpected(*output_error_);
    if (!output_) return nullptr;
    return std::make_unique<FakeDevice>(*this, *output_);
}

std::vector<std::string> FakeHost::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

void FakeHost::clear_events() {
    std::lock_guard guard(lock_);
    events_.clear();
}

std::vector<std::string> FakeHost::live() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> labels;
    for (const auto* s : live_) labels.push_back(s->label());
    return labels;
}

bool FakeHost::with_stream(const std::string& label, const std::function<void(FakeStream&)>& use) {
    std::lock_guard guard(lock_);
    for (auto* s : live_) {
        if (s->label() == label) {
            use(*s);
            return true;
        }
    }
    return false;
}

void FakeHost::note(const std::string& event) {
    std::lock_guard guard(lock_);
    events_.push_back(event);
}

void FakeHost::add_live(FakeStream* stream) {
    std::lock_guard guard(lock_);
    live_.push_back(stream);
}

void FakeHost::remove_live(FakeStream* stream) {
    std::lock_guard guard(lock_);
    live_.erase(std::remove(live_.begin(), live_.end(), stream), live_.end());
}

DeviceSpec device(const std::string& id, bool output, StreamConfig config) {
    DeviceSpec spec;
    spec.id = id;
    spec.output = output;
    spec.name = id;
    spec.config = config;
    return spec;
}

}  // namespace fake_audio
