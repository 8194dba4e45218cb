#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace recorder_audio::oggopus {

inline constexpr std::string_view VENDOR = "norvexia-recorder";
// "ENCODER=norvexia-recorder" and the program version.
extern const std::string_view ENCODER_COMMENT;
inline constexpr std::uint32_t INPUT_SAMPLE_RATE = 48000;
inline constexpr std::size_t OPUS_HEAD_SIZE = 19;

// The 19-byte identification header.
std::vector<unsigned char> opus_head(std::uint8_t channels, std::uint16_t pre_skip);
// The comment header with our vendor string and the one ENCODER comment.
std::vector<unsigned char> opus_tags();

bool is_opus_head(std::span<const unsigned char> packet);
bool is_opus_tags(std::span<const unsigned char> packet);

struct OpusHeadFields {
    std::uint8_t channels = 0;
    std::uint16_t pre_skip = 0;
};
// The channel count and pre-skip of an identification header packet.
std::optional<OpusHeadFields> read_opus_head(std::span<const unsigned char> packet);

}  // namespace recorder_audio::oggopus
