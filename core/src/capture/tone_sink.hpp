#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "capture/segment_sink.hpp"
#include "clock/clock.hpp"

namespace recorder_core::capture {

// The placeholder sink used where sound cannot be captured: for every segment it writes a generated
// two-tone WAV file (440 Hz left, 220 Hz right) exactly as long as the segment lasted.
class ToneSink final : public SegmentSink {
public:
    explicit ToneSink(std::shared_ptr<const Clock> clock = system_clock());
    ~ToneSink() override;

    std::expected<void, PlatformError> start_segment(const std::filesystem::path& path) override;
    std::expected<void, PlatformError> finish_segment() override;
    Levels levels() const override;
    std::shared_ptr<const SegmentFormat> format() const override;
    std::optional<std::string> problem() const override { return std::nullopt; }
    bool writer_failed() const override { return false; }

private:
    struct Open {
        std::filesystem::path path;
        Clock::Instant started;
    };

    std::shared_ptr<const Clock> clock_;
    std::optional<Open> open_;
};

// Writes one tone segment of `length_ms` (at least 50 ms) at `path`.
std::expected<void, CoreError> write_tone_segment(const std::filesystem::path& path, std::int64_t length_ms);

}  // namespace recorder_core::capture
