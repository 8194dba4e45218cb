#include "capture/tone_sink.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/wav_file.hpp"
#include "capture/wav_format.hpp"
#include "logging/log.hpp"

namespace recorder_core::capture {

namespace {

constexpr std::uint32_t tone_rate = 16000;

std::int16_t to_sample(float value) {
    return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

}  // namespace

std::expected<void, CoreError> write_tone_segment(const std::filesystem::path& path, std::int64_t length_ms) {
    length_ms = std::max<std::int64_t>(length_ms, 50);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(CoreError(IoError{ec}));
    auto writer = WavWriter::create(path, WavSpec{2, tone_rate, 16, SampleKind::Int});
    if (!writer) return std::unexpected(writer.error());

    const std::int64_t frames = std::max<std::int64_t>(length_ms * 16, 1);
    std::vector<std::int16_t> block;
    block.reserve(8192);
    for (std::int64_t i = 0; i < frames; ++i) {
        const float phase = static_cast<float>(i) * 0.0003926991f;
        block.push_back(to_sample(std::sin(phase * 440.0f) * 0.5f * 32767.0f));
        block.push_back(to_sample(std::sin(phase * 220.0f) * 0.25f * 32767.0f));
        if (block.size() == 8192 || i + 1 == frames) {
            if (auto written = writer->write(block); !written) return std::unexpected(written.error());
            block.clear();
        }
    }
    return writer->finalize();
}

ToneSink::ToneSink(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

ToneSink::~ToneSink() {
    if (!open_) return;
    if (auto done = finish_segment(); !done) {
        logging::logger("recorder_core::capture")->warn("otevřený segment nelze uzavřít: {}", done.error().display());
    }
}

std::expected<void, PlatformError> ToneSink::start_segment(const std::filesystem::path& path) {
    if (open_) return std::unexpected(PlatformError::state("segment už běží"));
    open_ = Open{path, clock_->now()};
    return {};
}

std::expected<void, PlatformError> ToneSink::finish_segment() {
    if (!open_) return std::unexpected(PlatformError::state("žádný otevřený segment"));
    const Open segment = std::move(*open_);
    open_.reset();
    const std::int64_t length = elapsed_ms(segment.started, clock_->now());
    if (auto written = write_tone_segment(segment.path, length); !written) {
        return std::unexpected(written.error().to_platform());
    }
    return {};
}

Levels ToneSink::levels() const { return open_ ? Levels{-18.0f, -24.0f} : Levels{-120.0f, -120.0f}; }

std::shared_ptr<const SegmentFormat> ToneSink::format() const { return std::make_shared<const WavFormat>(); }

}  // namespace recorder_core::capture
