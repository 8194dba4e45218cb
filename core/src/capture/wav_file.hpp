#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "error/core_error.hpp"

namespace recorder_core::capture {

enum class SampleKind { Int, Float };

struct WavSpec {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits_per_sample = 16;
    SampleKind kind = SampleKind::Int;

    bool operator==(const WavSpec&) const = default;
};

const char* sample_kind_name(SampleKind kind);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A standard RIFF/WAVE file of 16-bit integer samples, written front to back; the header's sizes are
// filled in by `finalize`. Failing to create the file is an `Io` error, everything after it `Audio`.
class WavWriter {
public:
    static std::expected<WavWriter, CoreError> create(const std::filesystem::path& path, const WavSpec& spec);

    std::expected<void, CoreError> write(std::span<const std::int16_t> samples);
    std::expected<void, CoreError> finalize();

private:
    WavWriter(FileHandle file, WavSpec spec) : file_(std::move(file)), spec_(spec) {}

    FileHandle file_;
    WavSpec spec_;
    std::uint64_t data_bytes_ = 0;
};

// Reads the samples of a RIFF/WAVE file. Opening a missing file is an `Io` error; a malformed or truncated
// file is an `Audio` error.
class WavReader {
public:
    static std::expected<WavReader, CoreError> open(const std::filesystem::path& path);

    const WavSpec& spec() const { return spec_; }
    // Samples (of all channels) in the data chunk.
    std::uint64_t sample_count() const { return data_bytes_ / (spec_.bits_per_sample / 8u); }
    // Reads up to `out.size()` 16-bit samples; 0 at the end of the data.
    std::expected<std::size_t, CoreError> read(std::span<std::int16_t> out);

private:
    WavReader(FileHandle file, WavSpec spec, std::uint64_t data_bytes)
        : file_(std::move(file)), spec_(spec), data_bytes_(data_bytes) {}

    FileHandle file_;
    WavSpec spec_;
    std::uint64_t data_bytes_;
    std::uint64_t read_bytes_ = 0;
};

}  // namespace recorder_core::capture
