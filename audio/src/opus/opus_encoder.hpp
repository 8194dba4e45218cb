#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "error/core_error.hpp"

struct OpusEncoder;

namespace recorder_audio::opus {

// The Opus stream of a recording: 48 kHz stereo, 64 kbit/s VBR, complexity 5, tuned for voice.
inline constexpr int SAMPLE_RATE = 48000;
inline constexpr int CHANNELS = 2;

// "Opus: {operation} selhalo — {libopus text} ({code})", or "— ok" for code 0.
std::string opus_error(std::string_view operation, int code);

// One libopus encoder state, owned; destroyed with this object.
class OpusEncoder {
public:
    // Creates and configures a new encoder and reads its look-ahead.
    static std::expected<OpusEncoder, recorder_core::PlatformError> create();

    ::OpusEncoder* state() const { return state_.get(); }
    int channels() const { return CHANNELS; }
    std::int32_t lookahead() const { return lookahead_; }
    // The look-ahead as the stream header's pre-skip.
    std::uint16_t pre_skip() const;

private:
    struct Deleter {
        void operator()(::OpusEncoder* state) const;
    };

    OpusEncoder(::OpusEncoder* state, std::int32_t lookahead) : state_(state), lookahead_(lookahead) {}

    std::unique_ptr<::OpusEncoder, Deleter> state_;
    std::int32_t lookahead_ = 0;
};

// One `opus_encoder_ctl` setting; a non-zero result fails with the operation "nastavení {request}".
std::expected<void, recorder_core::PlatformError> opus_ctl(::OpusEncoder* state, int request, std::int32_t value);

}  // namespace recorder_audio::opus
