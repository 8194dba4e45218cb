#pragma once

#include <memory>

#include "capture/segment_format.hpp"
#include "clock/clock.hpp"

namespace recorder_audio::oggopus {

// The audio session's segments: Ogg/Opus files, joined packet by packet without re-encoding.
class OggOpusFormat final : public recorder_core::capture::SegmentFormat {
public:
    explicit OggOpusFormat(std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock());

    std::string extension() const override;
    std::expected<recorder_core::capture::JoinReport, recorder_core::PlatformError> join(
        const std::vector<std::filesystem::path>& segments, const std::filesystem::path& output) const override;

private:
    std::shared_ptr<const recorder_core::Clock> clock_;
};

}  // namespace recorder_audio::oggopus
