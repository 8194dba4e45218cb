#include "oggopus/ogg_opus_format.hpp"

#include "oggopus/join.hpp"

namespace recorder_audio::oggopus {

OggOpusFormat::OggOpusFormat(std::shared_ptr<const recorder_core::Clock> clock) : clock_(std::move(clock)) {}

std::string OggOpusFormat::extension() const { return ogg_extension(); }

std::expected<recorder_core::capture::JoinReport, recorder_core::PlatformError> OggOpusFormat::join(
    const std::vector<std::filesystem::path>& segments, const std::filesystem::path& output) const {
    return join_ogg_segments(segments, output, *clock_);
}

}  // namespace recorder_audio::oggopus
