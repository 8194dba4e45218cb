#pragma once

#include "capture/segment_format.hpp"

namespace recorder_core::capture {

// The placeholder sink's segments: 16-bit integer PCM WAV files, joined sample by sample. Segments that
// cannot be opened are skipped and listed in the report's `unopened`; the first one that opens gives the
// format.
class WavFormat final : public SegmentFormat {
public:
    std::string extension() const override { return "wav"; }
    std::expected<JoinReport, PlatformError> join(const std::vector<std::filesystem::path>& segments,
                                                  const std::filesystem::path& output) const override;
};

}  // namespace recorder_core::capture
