#include "capture/wav_format.hpp"

#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "capture/wav_file.hpp"
#include "logging/log.hpp"

namespace recorder_core::capture {

namespace {

std::expected<JoinReport, CoreError> join_wav(const std::vector<std::filesystem::path>& segments,
                                              const std::filesystem::path& output) {
    if (segments.empty()) return std::unexpected(CoreError::state("žádné segmenty ke spojení"));

    JoinReport report;
    std::optional<WavSpec> spec;
    std::optional<WavWriter> writer;
    std::optional<CoreError> first_failure;
    std::uint64_t samples = 0;
    std::array<std::int16_t, 4096> buffer;
    for (const auto& path : segments) {
        auto reader = WavReader::open(path);
        if (!reader) {
            // A full disk leaves a placeholder segment empty or without its header. It holds no sound we can
            // read, but refusing it would lose every other segment of the recording: it is skipped and
            // reported, so that its folder is kept.
            logging::logger("recorder_core::capture")
                ->warn("segment {} nelze otevřít: {}", path.string(), reader.error().display());
            if (!first_failure) first_failure = reader.error();
            report.unopened.push_back(path);
            continue;
        }
        if (!spec) {
            spec = reader->spec();
            if (spec->kind != SampleKind::Int || spec->bits_per_sample != 16) {
                return std::unexpected(CoreError::state(fmt::format(
                    "podporován je jen 16bit PCM WAV (segment má {}/{} bit)", sample_kind_name(spec->kind),
                    spec->bits_per_sample)));
            }
            std::error_code ec;
            if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
            if (ec) return std::unexpected(CoreError(IoError{ec}));
            auto created = WavWriter::create(output, *spec);
            if (!created) return std::unexpected(created.error());
            writer.emplace(std::move(*created));
        } else if (reader->spec() != *spec) {
            return std::unexpected(
                CoreError::state(fmt::format("segment {} má jiný formát než první segment", path.string())));
        }
        while (true) {
            auto got = reader->read(buffer);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            auto written = writer->write(std::span<const std::int16_t>(buffer.data(), *got));
            if (!written) return std::unexpected(written.error());
            samples += *got;
        }
    }
    // Not one segment could be opened: the first one's failure says why.
    if (!writer) return std::unexpected(*first_failure);
    if (auto done = writer->finalize(); !done) return std::unexpected(done.error());

    const std::uint64_t channels = std::max<std::uint64_t>(spec->channels, 1);
    const std::uint64_t rate = std::max<std::uint64_t>(spec->sample_rate, 1);
    report.duration_ms = static_cast<std::int64_t>((samples / channels) * 1000 / rate);
    std::error_code ec;
    const auto size = std::filesystem::file_size(output, ec);
    if (ec) return std::unexpected(CoreError(IoError{ec}));
    report.bytes = static_cast<std::int64_t>(size);
    return report;
}

}  // namespace

std::expected<JoinReport, PlatformError> WavFormat::join(const std::vector<std::filesystem::path>& segments,
                                                         const std::filesystem::path& output) const {
    auto report = join_wav(segments, output);
    if (!report) return std::unexpected(report.error().to_platform());
    return *report;
}

}  // namespace recorder_core::capture
