#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio_test {

// One Ogg page as it lies in the file, parsed independently of the library the program writes with.
struct Page {
    std::uint8_t flags = 0;  // 0x01 continued, 0x02 beginning of stream, 0x04 end of stream
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::vector<unsigned char>> packets;  // packets completed on this page
    bool bos() const { return (flags & 0x02) != 0; }
    bool eos() const { return (flags & 0x04) != 0; }
};

// The whole pages of a file; a torn last page is left out.
std::vector<Page> read_pages(const std::filesystem::path& path);

// Audio packets (everything after the two header packets) of a file, in order.
std::vector<std::vector<unsigned char>> audio_packets(const std::vector<Page>& pages);

struct Decoded {
    int channels = 0;
    std::uint16_t pre_skip = 0;
    std::vector<float> left;
    std::vector<float> right;
    std::string vendor;
    std::vector<std::string> comments;
    double seconds() const { return static_cast<double>(left.size()) / 48000.0; }
};

// Decodes the file with libopusfile; none when it refuses the file.
std::optional<Decoded> decode(const std::filesystem::path& path);

// Amplitude of a sine of `frequency` in `samples` (48 kHz), by the Goertzel algorithm (over 100 ms blocks
// for long stretches).
double tone_amplitude(std::span<const float> samples, double frequency);

// Level of a tone whose pitch may wander by up to 2 %, as drift correction under a busy scheduler makes it:
// per 100 ms block the strongest Goertzel amplitude within that band, averaged over the blocks.
double tone_level(std::span<const float> samples, double frequency);

struct ToolResult {
    int exit_code = -1;
    std::string output;
};
// Runs `opusinfo` on the file.
ToolResult run_opusinfo(const std::filesystem::path& path);

// The 19-byte identification header of our streams.
std::vector<unsigned char> expected_opus_head(std::uint16_t pre_skip);
// The 68-byte comment header of our streams.
std::vector<unsigned char> expected_opus_tags();

}  // namespace audio_test
