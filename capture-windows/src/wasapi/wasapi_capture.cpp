#include "wasapi/wasapi_capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "wasapi/capture_streams.hpp"
#include "wasapi/wasapi_log.hpp"

namespace recorder_capture_windows::wasapi {

using recorder_audio::capture::CaptureStarted;
namespace mixer = recorder_audio::mixer;

namespace {

constexpr const char* NO_INPUT_DEVICE = "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.";
constexpr const char* NO_OUTPUT_DEVICE =
    "Není žádný výstupní zvukový přístroj, takže zvuk systému nelze nahrávat — ostatní účastníky nebude v nahrávce "
    "slyšet.";
constexpr const char* NO_SILENT_OUTPUT =
    "Nepodařilo se udržet zvukový výstup v chodu — v tichu může zvuk systému v nahrávce chybět.";
constexpr const char* MICROPHONE_DENIED =
    "Mikrofon je zakázaný v Nastavení → Soukromí a zabezpečení → Mikrofon. Zapni „Přístup k mikrofonu“ i „Povolit "
    "klasickým aplikacím přístup k mikrofonu“.";
// A run without an output device still gets a system input, at the rate the Mixer itself runs at: it
// waits for an output device that becomes the default during the run.
constexpr std::uint32_t WAITING_SYSTEM_RATE = 48000;

std::string lowered_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

}  // namespace

ThreadStarter system_thread_starter() {
    return [](std::function<void()> body) -> std::expected<std::thread, std::string> {
        try {
            return std::thread(std::move(body));
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
}

std::string device_name(const AudioDevice& device) {
    auto name = device.display_name();
    if (!name || name->empty()) return "neznámé zařízení";
    return *name;
}

std::string microphone_error_text(const AudioError& error) {
    const std::string text = error.text();
    const std::string lowered = lowered_ascii(text);
    for (const char* marker : {"-2147024891", "0x80070005", "access is denied", "accessdenied"}) {
        if (lowered.find(marker) != std::string::npos) return MICROPHONE_DENIED;
    }
    return fmt::format("Mikrofon nelze otevřít: {}", text);
}

WasapiCapture::WasapiCapture(std::shared_ptr<AudioHost> host, std::shared_ptr<const recorder_core::Clock> clock,
                             ThreadStarter start_thread)
    : host_(std::move(host)), clock_(std::move(clock)), start_thread_(std::move(start_thread)) {}

WasapiCapture::~WasapiCapture() { stop(); }

std::optional<std::string> WasapiCapture::problem() const { return problem_slot_->get(); }

std::optional<std::string> WasapiCapture::lost() const {
    if (!running_) return std::nullopt;
    return running_->microphone_lost->get();
}

void WasapiCapture::stop() {
    if (!running_) return;
    RunningCapture run = std::move(*running_);
    running_.reset();
    run.follow_stop->request();
    // The follow-up's end is all that matters here; a reopen under way completes first.
    if (run.follow_thread.joinable()) run.follow_thread.join();
    run.system_streams->replace(std::nullopt);
    run.microphone_stream.reset();
}

std::expected<CaptureStarted, std::string> WasapiCapture::start() {
    stop();
    problem_slot_->set(std::nullopt);
    try {
        return start_run();
    } catch (const std::exception& e) {
        // Whatever the failed start had opened went down with it.
        return std::unexpected(fmt::format("nahrávání zvuku nelze spustit: {}", e.what()));
    }
}

std::expected<CaptureStarted, std::string> WasapiCapture::start_run() {
    auto input = host_->default_input_device();
    if (!input) return std::unexpected(microphone_error_text(input.error()));
    if (!*input) return std::unexpected(NO_INPUT_DEVICE);
    AudioDevice& microphone = **input;
    auto input_config = microphone.default_config();
    if (!input_config) return std::unexpected(microphone_error_text(input_config.error()));

    std::unique_ptr<AudioDevice> output;
    std::optional<StreamConfig> output_config;
    if (auto found = host_->default_output_device(); !found) {
        log()->warn("výchozí výstup nelze přečíst: {}", found.error().text());
    } else if (*found) {
        output = std::move(*found);
        if (auto config = output->default_config()) {
            output_config = *config;
        } else {
            log()->warn("výchozí výstup nelze přečíst: {}", config.error().text());
        }
    }

    auto microphone_input = mixer::new_drift_resampler(input_config->sample_rate, *clock_);
    if (!microphone_input) return std::unexpected(microphone_input.error());
    auto system_input =
        mixer::new_drift_resampler(output_config ? output_config->sample_rate : WAITING_SYSTEM_RATE, *clock_);
    if (!system_input) return std::unexpected(system_input.error());
    auto run_mixer = std::make_shared<mixer::Mixer>(std::move(*microphone_input), std::move(*system_input), clock_);
    auto output_changed = std::make_shared<std::atomic<bool>>(false);
    auto microphone_lost = std::make_shared<ProblemSlot>();

    auto microphone_stream = build_microphone_stream(microphone, *input_config, run_mixer, input_config->channels,
                                                     output_changed, microphone_lost);
    if (!microphone_stream) return std::unexpected(microphone_error_text(microphone_stream.error()));
    if (auto playing = (*microphone_stream)->play(); !playing) {
        return std::unexpected(fmt::format("mikrofon nelze spustit: {}", playing.error().text()));
    }

    std::optional<std::string> warning;
    std::optional<SystemStreamPair> pair;
    if (output && output_config) {
        auto opened = open_system_audio(*output, *output_config, run_mixer, output_changed);
        if (!opened) {
            warning = fmt::format("Zvuk systému se nenahrává ({}) — ostatní účastníky nebude v nahrávce slyšet.",
                                  opened.error().text());
        } else {
            if (!opened->silent_output) warning = NO_SILENT_OUTPUT;
            pair = std::move(*opened);
        }
    } else {
        warning = NO_OUTPUT_DEVICE;
    }

    CaptureStarted started;
    started.microphone_name = device_name(microphone);
    if (output) started.system_output_name = device_name(*output);
    started.warning = warning;
    started.capture_mode = host_->capture_mode();
    started.mixer = run_mixer;

    RunningCapture run;
    run.microphone_stream = std::move(*microphone_stream);
    run.system_streams = std::make_shared<SystemAudioStreams>(std::move(pair));
    run.follow_stop = std::make_shared<FollowStop>();
    run.microphone_lost = microphone_lost;
    FollowState follow{run.follow_stop, output_changed, run_mixer, run.system_streams, problem_slot_, host_};
    auto thread = start_thread_([follow = std::move(follow)]() mutable {
        // Named, so that `top -H` and a crash report say which thread woke; a nameless one works the same.
        (void)pthread_setname_np(pthread_self(), "output-follow");
        output_follow_thread_main(std::move(follow));
    });
    if (!thread) {
        // No capture outlives a start that failed.
        run.system_streams->replace(std::nullopt);
        run.microphone_stream.reset();
        return std::unexpected(fmt::format("vlákno sledování zvukového výstupu nelze spustit: {}", thread.error()));
    }
    run.follow_thread = std::move(*thread);
    running_ = std::move(run);
    return started;
}

}  // namespace recorder_capture_windows::wasapi
