#include "oggopus/opus_headers.hpp"

#include <algorithm>
#include <string_view>

namespace recorder_audio::oggopus {

const std::string_view ENCODER_COMMENT = "ENCODER=norvexia-recorder " NORVEXIA_VERSION;

namespace {

void put_le(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_text(std::vector<unsigned char>& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
}

bool starts_with(std::span<const unsigned char> packet, std::string_view magic, std::size_t min_size) {
    return packet.size() >= min_size && std::equal(magic.begin(), magic.end(), packet.begin(),
                                                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace

std::vector<unsigned char> opus_head(std::uint8_t channels, std::uint16_t pre_skip) {
    std::vector<unsigned char> out;
    out.reserve(OPUS_HEAD_SIZE);
    put_text(out, "OpusHead");
    out.push_back(1);  // version
    out.push_back(channels);
    put_le(out, pre_skip, 2);
    put_le(out, INPUT_SAMPLE_RATE, 4);
    put_le(out, 0, 2);  // output gain
    out.push_back(0);   // mapping family: mono or stereo, no table
    return out;
}

std::vector<unsigned char> opus_tags() {
    std::vector<unsigned char> out;
    put_text(out, "OpusTags");
    put_le(out, VENDOR.size(), 4);
    put_text(out, VENDOR);
    put_le(out, 1, 4);
    put_le(out, ENCODER_COMMENT.size(), 4);
    put_text(out, ENCODER_COMMENT);
    return out;
}

bool is_opus_head(std::span<const unsigned char> packet) { return starts_with(packet, "OpusHead", OPUS_HEAD_SIZE); }
bool is_opus_tags(std::span<const unsigned char> packet) { return starts_with(packet, "OpusTags", 8); }

std::optional<OpusHeadFields> read_opus_head(std::span<const unsigned char> packet) {
    if (!is_opus_head(packet)) return std::nullopt;
    return OpusHeadFields{packet[9], static_cast<std::uint16_t>(packet[10] | (packet[11] << 8))};
}

}  // namespace recorder_audio::oggopus
