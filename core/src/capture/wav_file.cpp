#include "capture/wav_file.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <cerrno>
#include <cstring>
#include <string>

namespace recorder_core::capture {

namespace {

constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_float = 3;
constexpr std::uint16_t format_extensible = 0xFFFE;

CoreError wav_error(std::string message) { return CoreError(WavError{std::move(message)}); }

CoreError write_error() { return wav_error(std::strerror(errno)); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::array<std::uint8_t, 44> header(const WavSpec& spec, std::uint32_t data_bytes) {
    std::array<std::uint8_t, 44> h{};
    const std::uint16_t block_align = static_cast<std::uint16_t>(spec.channels * (spec.bits_per_sample / 8));
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + 4, 36 + data_bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, spec.kind == SampleKind::Float ? format_float : format_pcm);
    put_u16(h.data() + 22, spec.channels);
    put_u32(h.data() + 24, spec.sample_rate);
    put_u32(h.data() + 28, spec.sample_rate * block_align);
    put_u16(h.data() + 32, block_align);
    put_u16(h.data() + 34, spec.bits_per_sample);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_bytes);
    return h;
}

bool read_exact(std::FILE* f, void* out, std::size_t n) { return std::fread(out, 1, n, f) == n; }

}  // namespace

const char* sample_kind_name(SampleKind kind) { return kind == SampleKind::Int ? "Int" : "Float"; }

std::expected<WavWriter, CoreError> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
    if (spec.bits_per_sample != 16 || spec.kind != SampleKind::Int || spec.channels == 0) {
        return std::unexpected(wav_error("only 16-bit integer samples are written"));
    }
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) return std::unexpected(CoreError(IoError::from_errno(errno)));
    const auto h = header(spec, 0);
    if (std::fwrite(h.data(), 1, h.size(), file.get()) != h.size()) return std::unexpected(write_error());
    return WavWriter(std::move(file), spec);
}

std::expected<void, CoreError> WavWriter::write(std::span<const std::int16_t> samples) {
    std::array<std::uint8_t, 4096> buffer;
    std::size_t fill = 0;
    for (std::int16_t s : samples) {
        put_u16(buffer.data() + fill, static_cast<std::uint16_t>(s));
        fill += 2;
        if (fill == buffer.size()) {
            if (std::fwrite(buffer.data(), 1, fill, file_.get()) != fill) return std::unexpected(write_error());
            fill = 0;
        }
    }
    if (fill > 0 && std::fwrite(buffer.data(), 1, fill, file_.get()) != fill) return std::unexpected(write_error());
    data_bytes_ += samples.size() * 2;
    return {};
}

std::expected<void, CoreError> WavWriter::finalize() {
    if (data_bytes_ > 0xFFFFFFFFull - 36) return std::unexpected(wav_error("Too many samples written to WAV file"));
    const auto h = header(spec_, static_cast<std::uint32_t>(data_bytes_));
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return std::unexpected(write_error());
    if (std::fwrite(h.data(), 1, h.size(), file_.get()) != h.size()) return std::unexpected(write_error());
    if (std::fflush(file_.get()) != 0) return std::unexpected(write_error());
    return {};
}

std::expected<WavReader, CoreError> WavReader::open(const std::filesystem::path& path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::unexpected(CoreError(IoError::from_errno(errno)));
    std::uint8_t riff[12];
    if (!read_exact(file.get(), riff, sizeof riff)) return std::unexpected(wav_error("Failed to read enough bytes."));
    if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected(wav_error("no RIFF tag found"));
    if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected(wav_error("no WAVE tag found"));

    std::optional<WavSpec> spec;
    while (true) {
        std::uint8_t chunk[8];
        if (!read_exact(file.get(), chunk, sizeof chunk)) {
            return std::unexpected(wav_error(spec ? "no data chunk found" : "no fmt chunk found"));
        }
        const std::uint32_t size = get_u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return std::unexpected(wav_error("invalid fmt chunk size"));
            std::uint8_t fmt[40] = {};
            const std::size_t take = std::min<std::size_t>(size, sizeof fmt);
            if (!read_exact(file.get(), fmt, take)) return std::unexpected(wav_error("Failed to read enough bytes."));
            if (size > take && std::fseek(file.get(), static_cast<long>(size - take), SEEK_CUR) != 0) {
                return std::unexpected(wav_error("Failed to read enough bytes."));
            }
            std::uint16_t format = get_u16(fmt);
            if (format == format_extensible && size >= 26) format = get_u16(fmt + 24);
            WavSpec s;
            s.channels = get_u16(fmt + 2);
            s.sample_rate = get_u32(fmt + 4);
            s.bits_per_sample = get_u16(fmt + 14);
            if (format == format_pcm) {
                s.kind = SampleKind::Int;
            } else if (format == format_float) {
                s.kind = SampleKind::Float;
            } else {
                return std::unexpected(wav_error("unsupported wav format: " + std::to_string(format)));
            }
            if (s.bits_per_sample == 0 || s.bits_per_sample % 8 != 0) {
                return std::unexpected(wav_error("bits per sample is not a whole number of bytes"));
            }
            spec = s;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!spec) return std::unexpected(wav_error("missing fmt chunk"));
            return WavReader(std::move(file), *spec, size);
        } else {
            // Chunks are padded to an even size.
            const long skip = static_cast<long>(size) + (size & 1u);
            if (std::fseek(file.get(), skip, SEEK_CUR) != 0) {
                return std::unexpected(wav_error("Failed to read enough bytes."));
            }
        }
    }
}

std::expected<std::size_t, CoreError> WavReader::read(std::span<std::int16_t> out) {
    if (spec_.bits_per_sample != 16) return std::unexpected(wav_error("only 16-bit samples are read"));
    const std::uint64_t left = data_bytes_ - read_bytes_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, left));
    if (want == 0) return 0;
    if ((want & 1u) != 0) return std::unexpected(wav_error("unexpected end of file in the middle of a sample"));
    std::array<std::uint8_t, 8192> buffer;
    std::size_t done = 0;
    while (done < want) {
        const std::size_t chunk = std::min(buffer.size(), want - done);
        const std::size_t got = std::fread(buffer.data(), 1, chunk, file_.get());
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            out[(done + i) / 2] = static_cast<std::int16_t>(get_u16(buffer.data() + i));
        }
        if (got < chunk) {
            if (std::ferror(file_.get())) return std::unexpected(wav_error(std::strerror(errno)));
            return std::unexpected(wav_error((got % 2) != 0 ? "unexpected end of file in the middle of a sample"
                                                            : "Failed to read enough bytes."));
        }
        done += got;
    }
    read_bytes_ += want;
    return want / 2;
}

}  // namespace recorder_core::capture
