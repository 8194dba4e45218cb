#include "capture/wav_format.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "capture/wav_file.hpp"

namespace recorder_core::capture {

namespace {

std::expected<JoinReport, CoreError> join_wav(const std::vector<std::filesystem::path>& segments,
                                              const std::filesystem::path& output) {
    if (segments.empty()) return std::unexpected(CoreError::state("žádné segmenty ke spojení"));

    auto first = WavReader::open(segments.front());
    if (!first) return std::unexpected(first.error());
    const WavSpec spec = first->spec();
    if (spec.kind != SampleKind::Int || spec.bits_per_sample != 16) {
        return std::unexpected(CoreError::state(fmt::format("podporován je jen 16bit PCM WAV (segment má {}/{} bit)",
                                                            sample_kind_name(spec.kind), spec.bits_per_sample)));
    }

    std::error_code ec;
    if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
    if (ec) return std::unexpected(CoreError(IoError{ec}));
    auto writer = WavWriter::create(output, spec);
    if (!writer) return std::unexpected(writer.error());

    std::uint64_t samples = 0;
    std::array<std::int16_t, 4096> buffer;
    for (const auto& path : segments) {
        auto reader = WavReader::open(path);
        if (!reader) return std::unexpected(reader.error());
        if (reader->spec() != spec) {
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
    if (auto done = writer->finalize(); !done) return std::unexpected(done.error());

    JoinReport report;
    const std::uint64_t channels = std::max<std::uint64_t>(spec.channels, 1);
    const std::uint64_t rate = std::max<std::uint64_t>(spec.sample_rate, 1);
    report.duration_ms = static_cast<std::int64_t>((samples / channels) * 1000 / rate);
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
