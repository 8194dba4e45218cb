#include "opus/opus_encoder.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <opus/opus.h>

namespace recorder_audio::opus {

using recorder_core::PlatformError;

std::string opus_error(std::string_view operation, int code) {
    const std::string detail = code == 0 ? std::string("ok") : fmt::format("{} ({})", opus_strerror(code), code);
    return fmt::format("Opus: {} selhalo — {}", operation, detail);
}

void OpusEncoder::Deleter::operator()(::OpusEncoder* state) const { opus_encoder_destroy(state); }

std::uint16_t OpusEncoder::pre_skip() const { return static_cast<std::uint16_t>(std::clamp(lookahead_, 0, 65535)); }

std::expected<void, PlatformError> opus_ctl(::OpusEncoder* state, int request, std::int32_t value) {
    const int result = opus_encoder_ctl(state, request, static_cast<opus_int32>(value));
    if (result != OPUS_OK) return std::unexpected(PlatformError::state(opus_error(fmt::format("nastavení {}", request), result)));
    return {};
}

std::expected<OpusEncoder, PlatformError> OpusEncoder::create() {
    int error = OPUS_OK;
    ::OpusEncoder* raw = opus_encoder_create(SAMPLE_RATE, CHANNELS, OPUS_APPLICATION_AUDIO, &error);
    if (raw == nullptr || error != OPUS_OK) {
        if (raw != nullptr) opus_encoder_destroy(raw);
        return std::unexpected(PlatformError::state(opus_error("vytvoření enkodéru", error)));
    }
    OpusEncoder encoder(raw, 0);
    constexpr std::pair<int, std::int32_t> settings[] = {
        {OPUS_SET_BITRATE_REQUEST, 64000},
        {OPUS_SET_VBR_REQUEST, 1},
        {OPUS_SET_COMPLEXITY_REQUEST, 5},
        {OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_VOICE},
    };
    for (auto [request, value] : settings) {
        if (auto ok = opus_ctl(raw, request, value); !ok) return std::unexpected(ok.error());
    }
    opus_int32 lookahead = 0;
    if (int result = opus_encoder_ctl(raw, OPUS_GET_LOOKAHEAD(&lookahead)); result != OPUS_OK) {
        return std::unexpected(PlatformError::state(opus_error("dotaz na lookahead", result)));
    }
    encoder.lookahead_ = lookahead;
    return encoder;
}

}  // namespace recorder_audio::opus
