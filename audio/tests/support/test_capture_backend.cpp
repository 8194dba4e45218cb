#include "support/test_capture_backend.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "mixer/capture_callbacks.hpp"

namespace audio_test {

using recorder_audio::mixer::Mixer;

const char* sample_type_name(SampleType type) {
    switch (type) {
        case SampleType::F32: return "f32";
        case SampleType::I16: return "i16";
        case SampleType::I32: return "i32";
        case SampleType::U16: return "u16";
    }
    return "?";
}

namespace {

template <typename T>
T from_float(float x);
template <>
float from_float<float>(float x) { return x; }
template <>
std::int16_t from_float<std::int16_t>(float x) { return static_cast<std::int16_t>(std::lround(x * 32767.0f)); }
template <>
std::int32_t from_float<std::int32_t>(float x) {
    return static_cast<std::int32_t>(std::llround(static_cast<double>(x) * 2147483647.0));
}
template <>
std::uint16_t from_float<std::uint16_t>(float x) { return static_cast<std::uint16_t>(std::lround(x * 32767.0f) + 32768); }

template <typename T, typename Callback>
void deliver(Mixer& mixer, const std::vector<float>& samples, std::size_t channels, Callback callback) {
    std::vector<T> converted(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) converted[i] = from_float<T>(samples[i]);
    callback(mixer, std::span<const T>(converted), channels);
}

}  // namespace

TestCaptureBackend::TestCaptureBackend(BackendConfig config, std::shared_ptr<const recorder_core::Clock> clock)
    : config_(std::move(config)), clock_(std::move(clock)), microphone_{config_.microphone} {
    if (config_.system) system_ = Source{*config_.system};
}

TestCaptureBackend::~TestCaptureBackend() { stop(); }

std::expected<recorder_audio::capture::CaptureStarted, std::string> TestCaptureBackend::start() {
    stop();
    ++starts_;
    if (config_.start_error) return std::unexpected(*config_.start_error);
    auto mic = recorder_audio::mixer::new_drift_resampler(microphone_.spec.rate, *clock_);
    if (!mic) return std::unexpected(mic.error());
    std::optional<recorder_audio::mixer::MixerInput> sys;
    if (system_) {
        auto made = recorder_audio::mixer::new_drift_resampler(system_->spec.rate, *clock_);
        if (!made) return std::unexpected(made.error());
        sys.emplace(std::move(*made));
    }
    mixer_ = std::make_shared<Mixer>(std::move(*mic), std::move(sys), clock_);
    microphone_.delivered = 0;
    if (system_) system_->delivered = 0;
    started_ = clock_->now();
    running_ = true;
    if (config_.threaded) {
        stop_flag_ = false;
        thread_ = std::thread([this] {
            while (!stop_flag_.load()) {
                pump(clock_->now());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    return recorder_audio::capture::CaptureStarted{
        "Testovací mikrofon", "test", system_ ? std::optional<std::string>("Testovací výstup") : std::nullopt,
        config_.warning, mixer_};
}

void TestCaptureBackend::stop() {
    if (!running_) return;
    stop_flag_ = true;
    if (thread_.joinable()) thread_.join();
    mixer_.reset();
    running_ = false;
    ++stops_;
}

std::optional<std::string> TestCaptureBackend::problem() const {
    std::lock_guard guard(problem_lock_);
    return problem_;
}

void TestCaptureBackend::set_problem(std::optional<std::string> text) {
    std::lock_guard guard(problem_lock_);
    problem_ = std::move(text);
}

std::optional<std::string> TestCaptureBackend::lost() const {
    std::lock_guard guard(problem_lock_);
    return lost_;
}

void TestCaptureBackend::set_lost(std::optional<std::string> text) {
    std::lock_guard guard(problem_lock_);
    lost_ = std::move(text);
}
void TestCaptureBackend::set_start_error(std::optional<std::string> text) { config_.start_error = std::move(text); }
void TestCaptureBackend::set_warning(std::optional<std::string> text) { config_.warning = std::move(text); }

void TestCaptureBackend::pump(recorder_core::Clock::Instant now) {
    if (!mixer_) return;
    const auto since_start = now - started_;
    for (Source* source : {&microphone_, system_ ? &*system_ : nullptr}) {
        if (source == nullptr || source->spec.mute) continue;
        const auto& spec = source->spec;
        if (since_start < spec.starts_after) continue;
        if (source->delivered == 0 && since_start < spec.starts_after + config_.buffer + spec.first_buffer_late) continue;
        if (since_start >= spec.stall_at && since_start < spec.stall_at + spec.stall_for) continue;
        const double seconds = std::chrono::duration<double>(since_start - spec.starts_after).count();
        const double device_rate = spec.rate * (1.0 + spec.clock_error);
        const auto buffer = static_cast<std::uint64_t>(std::max<double>(1.0, spec.rate * config_.buffer.count() / 1000.0));
        // Whole device samples recorded by now; the nudge keeps a buffer due on the tick that completes it,
        // not one tick later because of rounding.
        const auto due = static_cast<std::uint64_t>(seconds * device_rate + 1e-6);
        const bool losing = since_start >= spec.lost_at && since_start < spec.lost_at + spec.lost_for;
        while (source->delivered + buffer <= due) {
            // A lost buffer moves the device's time on (the tone goes on where it would have been) unheard.
            if (losing) {
                source->delivered += buffer;
            } else {
                push(*source, source == &microphone_, buffer);
            }
        }
    }
}

void TestCaptureBackend::push(Source& source, bool microphone, std::size_t frames) {
    const auto& spec = source.spec;
    std::vector<float> samples(frames * spec.channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(source.delivered + f) / spec.rate;
        const auto tone = static_cast<float>(spec.amplitude * std::sin(2.0 * std::numbers::pi * spec.frequency * t));
        for (std::size_t c = 0; c < spec.channels; ++c) {
            // The microphone's further channels carry a different sound, which must not reach the recording.
            samples[f * spec.channels + c] =
                microphone && c > 0 ? static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 3000.0 * t)) : tone;
        }
    }
    source.delivered += frames;
    using namespace recorder_audio::mixer;
    Mixer& m = *mixer_;
    const std::size_t ch = spec.channels;
    switch (spec.type) {
        case SampleType::F32: deliver<float>(m, samples, ch, microphone ? on_microphone_f32 : on_system_f32); break;
        case SampleType::I16: deliver<std::int16_t>(m, samples, ch, microphone ? on_microphone_i16 : on_system_i16); break;
        case SampleType::I32: deliver<std::int32_t>(m, samples, ch, microphone ? on_microphone_i32 : on_system_i32); break;
        case SampleType::U16: deliver<std::uint16_t>(m, samples, ch, microphone ? on_microphone_u16 : on_system_u16); break;
    }
}

}  // namespace audio_test
