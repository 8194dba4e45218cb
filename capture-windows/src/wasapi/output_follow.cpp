#include "wasapi/output_follow.hpp"

#include <exception>

#include "drift/drift_resampler.hpp"
#include "logging/log.hpp"
#include "wasapi/wasapi_capture.hpp"
#include "wasapi/wasapi_log.hpp"

namespace recorder_capture_windows::wasapi {

namespace {

constexpr const char* REOPEN_FAILED =
    "Po přepnutí zvukového zařízení se nepodařilo znovu otevřít zvuk systému — ostatní účastníky teď neslyším.";

// The system sound on the current default output, or nothing when it cannot be opened.
struct Reopened {
    SystemStreamPair pair;
    std::string name;
    std::uint32_t rate = 0;
};

std::optional<Reopened> reopen(const FollowState& state) {
    auto device = state.host->default_output_device();
    if (!device || !*device) return std::nullopt;
    auto config = (*device)->default_config();
    if (!config) return std::nullopt;
    auto pair = open_system_audio(**device, *config, state.mixer, state.output_changed);
    if (!pair) return std::nullopt;
    return Reopened{std::move(*pair), device_name(**device), config->sample_rate};
}

}  // namespace

void FollowStop::request() {
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    wake_.notify_all();
}

bool FollowStop::requested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

bool FollowStop::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock guard(lock_);
    return wake_.wait_for(guard, duration, [this] { return requested_; });
}

void follow_default_output(FollowState state) {
    while (!state.follow_stop->requested()) {
        if (state.follow_stop->sleep_for(OUTPUT_FOLLOW_POLL_MS)) break;
        // However often the flag was raised since the last pass, one reopen follows.
        if (!state.output_changed->exchange(false)) continue;
        log()->info("výchozí zvukové zařízení se změnilo — obnovuji loopback");

        auto reopened = reopen(state);
        if (!reopened) {
            log()->error("{}", REOPEN_FAILED);
            state.problem_slot->set(REOPEN_FAILED);
            state.system_streams->replace(std::nullopt);
            continue;
        }
        // The Mixer always has a system input (a run that started without an output device has one that
        // waited for this), so a new output's sound is never thrown away.
        if (auto resampler = recorder_audio::drift::DriftResampler::create(reopened->rate)) {
            state.mixer->replace_system_resampler(std::move(*resampler));
        } else {
            log()->warn("převzorkování nového výstupu nelze nastavit: {}", resampler.error());
        }
        state.system_streams->replace(std::move(reopened->pair));
        state.problem_slot->set(std::nullopt);
        log()->info("zvuk systému teď nahrávám z „{}“ ({} Hz)", reopened->name, reopened->rate);
    }
}

void output_follow_thread_main(FollowState state) noexcept {
    try {
        follow_default_output(std::move(state));
    } catch (const std::exception& e) {
        try {
            log()->error("sledování výchozího výstupu skončilo chybou: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log()->error("sledování výchozího výstupu skončilo neznámou chybou");
        } catch (...) {
        }
    }
}

}  // namespace recorder_capture_windows::wasapi
