#include "capture/audio_session.hpp"

#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "oggopus/segment_probe.hpp"
#include "oggopus/stream_serial.hpp"

namespace recorder_audio::capture {

using recorder_core::Clock;
using recorder_core::PlatformError;

namespace {

auto log() { return recorder_core::logging::logger("recorder_audio::capture"); }

PlatformError state(std::string text) { return PlatformError::state(std::move(text)); }

constexpr auto LEVELS_FRESH_FOR = std::chrono::milliseconds(1500);

}  // namespace

bool continues_recording(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    constexpr std::string_view prefix = "seg-";
    if (!stem.starts_with(prefix)) return false;
    std::string_view digits = std::string_view(stem).substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return false;
    return number >= 1;
}

AudioSession::AudioSession(std::unique_ptr<CaptureBackend> capture, std::shared_ptr<const Clock> clock)
    : capture_(std::move(capture)), clock_(std::move(clock)), format_(std::make_shared<oggopus::OggOpusFormat>(clock_)) {}

AudioSession::~AudioSession() { close_open_segment(); }

void AudioSession::close_open_segment() {
    if (!open_) return;
    if (auto ok = finish_segment(); !ok) log()->warn("otevřený segment nelze uzavřít: {}", ok.error().display());
}

std::expected<void, PlatformError> AudioSession::start_segment(const std::filesystem::path& path) {
    if (open_) return std::unexpected(state("segment už běží"));
    if (!continues_recording(path)) {
        warning_.reset();
        encoder_.reset();
    }
    auto started = capture_->start();
    if (!started) return std::unexpected(state(started.error()));
    if (started->warning) {
        log()->warn("{}", *started->warning);
        warning_ = started->warning;
    }
    log()->info("nahrávám do {} (mikrofon {}, zvuk systému {}, režim {})", path.string(), started->microphone_name,
                started->system_output_name.value_or("—"), started->capture_mode);

    std::optional<opus::OpusEncoder> kept = std::move(encoder_);
    encoder_.reset();
    const std::uint32_t serial = oggopus::new_stream_serial(*clock_);
    std::expected<oggopus::OggOpusWriter, PlatformError> writer = [&]() -> std::expected<oggopus::OggOpusWriter, PlatformError> {
        if (kept) return oggopus::create_ogg_segment(path, serial, std::move(*kept), 0);
        auto fresh = opus::OpusEncoder::create();
        if (!fresh) return std::unexpected(fresh.error());
        const std::uint16_t pre_skip = fresh->pre_skip();
        return oggopus::create_ogg_segment(path, serial, std::move(*fresh), pre_skip);
    }();
    if (!writer) {
        started->mixer.reset();
        capture_->stop();
        return std::unexpected(writer.error());
    }

    try {
        OpenSegment open{path,
                         started->mixer,
                         std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<FailureSlot>(),
                         std::make_shared<WriterOutcome>(),
                         std::thread()};
        SegmentWriter segment_writer{std::move(*writer), std::vector<float>(mixer::FRAME_FLOATS, 0.0f),
                                     clock_->now(), open.mixer, 0, open.stop, open.failure, clock_};
        open.thread = std::thread(segment_writer_thread_main, std::move(segment_writer), open.outcome);
        open_ = std::move(open);
    } catch (const std::exception& e) {
        // A thread that cannot start (or memory that runs out on the way) leaves no segment open; the
        // writer went down with the failed start and finished its file. The capture must not run on.
        started->mixer.reset();
        capture_->stop();
        return std::unexpected(state(fmt::format("zapisovač segmentu nelze spustit: {}", e.what())));
    }
    return {};
}

std::expected<void, PlatformError> AudioSession::finish_segment() {
    if (!open_) return std::unexpected(state("žádný otevřený segment"));
    OpenSegment open = std::move(*open_);
    open_.reset();

    open.stop->store(true);
    mixer::clear_levels(*open.mixer);
    capture_->stop();
    open.thread.join();

    if (!open.outcome->result) return salvage_segment(open.path, WRITER_CRASHED);
    WriterResult& result = *open.outcome->result;
    if (!result) return salvage_segment(open.path, result.error().display());

    auto& [report, encoder] = *result;
    encoder_ = std::move(encoder);
    log()->info(
        "segment {} uzavřen: {} ms, {} rámců, mikrofon {} vzorků ({} doplněno, {} zahozeno), systém {} vzorků ({} "
        "doplněno, {} zahozeno), korekce driftu {:.6f}/{:.6f}",
        open.path.string(), report.duration_ms, report.frames, report.microphone.samples, report.microphone.zero_filled,
        report.microphone.dropped, report.system.samples, report.system.zero_filled, report.system.dropped,
        open.mixer->microphone_target_ratio(), open.mixer->system_target_ratio());
    if (report.microphone.samples == 0) {
        warning_ = "Z mikrofonu nepřišel ani jeden vzorek — zkontroluj, jestli je připojený a povolený.";
    } else if (report.system.samples == 0 && !warning_) {
        log()->info("v segmentu {} nebyl žádný zvuk systému (na výstupu nic nehrálo)", open.path.string());
    }
    return {};
}

std::expected<void, PlatformError> AudioSession::salvage_segment(const std::filesystem::path& path,
                                                                 const std::string& reason) {
    log()->error("zapisovač segmentu {} selhal: {}", path.string(), reason);
    encoder_.reset();
    auto inspected = oggopus::inspect_ogg_opus(path);
    if (!inspected || inspected->duration_ms <= 0) {
        return std::unexpected(state(fmt::format("segment se nepodařilo zachránit: {}", reason)));
    }
    warning_ = fmt::format("Nahrávání se přerušilo ({}). Zachráněno {} s.", reason, inspected->duration_ms / 1000);
    return {};
}

recorder_core::capture::Levels AudioSession::levels() const {
    if (!open_) return {};
    const auto levels = open_->mixer->levels();
    if (!levels.published) return {};
    const auto now = clock_->now();
    if (now > *levels.published && now - *levels.published >= LEVELS_FRESH_FOR) return {};
    return {levels.mic_db, levels.system_db};
}

std::optional<std::string> AudioSession::problem() const {
    if (open_) {
        if (auto failure = open_->failure->get()) {
            return fmt::format("Nahrávání se přerušilo ({}). Pokračuji novým segmentem.", *failure);
        }
        if (auto lost = capture_->lost()) {
            return fmt::format("Nahrávání se přerušilo ({}). Pokračuji novým segmentem.", *lost);
        }
    }
    if (auto text = capture_->problem()) return text;
    return warning_;
}

// A capture that lost its microphone counts as well: the watchdog closes the segment and opens the next.
bool AudioSession::writer_failed() const {
    return open_ && (open_->failure->get().has_value() || capture_->lost().has_value());
}

}  // namespace recorder_audio::capture
