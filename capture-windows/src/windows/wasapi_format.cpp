#include "windows/wasapi_format.hpp"

#include <ks.h>
#include <ksmedia.h>

#include <cstring>

#include <fmt/format.h>

namespace recorder_capture_windows::windows {

namespace {

using wasapi::AudioError;
using wasapi::AudioErrorKind;
using wasapi::SampleFormat;

bool is_extensible(const WAVEFORMATEX& format) {
    return format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
}

std::optional<SampleFormat> integer_format(WORD bits) {
    switch (bits) {
        case 8: return SampleFormat::U8;
        case 16: return SampleFormat::I16;
        case 24: return SampleFormat::I24;
        case 32: return SampleFormat::I32;
        case 64: return SampleFormat::I64;
        default: return std::nullopt;
    }
}

std::optional<SampleFormat> float_format(WORD bits) {
    if (bits == 32) return SampleFormat::F32;
    if (bits == 64) return SampleFormat::F64;
    return std::nullopt;
}

AudioError unsupported(std::string message) { return AudioError{AudioErrorKind::UnsupportedConfiguration, std::move(message)}; }

}  // namespace

std::expected<wasapi::StreamConfig, AudioError> config_of_format(const WAVEFORMATEX& format) {
    std::optional<SampleFormat> sample;
    if (is_extensible(format)) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
            sample = float_format(format.wBitsPerSample);
        } else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
            sample = integer_format(format.wBitsPerSample);
        }
    } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        sample = float_format(format.wBitsPerSample);
    } else if (format.wFormatTag == WAVE_FORMAT_PCM) {
        sample = integer_format(format.wBitsPerSample);
    }
    if (!sample) {
        return std::unexpected(
            unsupported(fmt::format("formát zařízení nelze použít (značka 0x{:04X}, {} bitů)", format.wFormatTag,
                                    format.wBitsPerSample)));
    }
    return wasapi::StreamConfig{format.nChannels, static_cast<std::uint32_t>(format.nSamplesPerSec), *sample};
}

std::expected<WAVEFORMATEXTENSIBLE, AudioError> format_for_config(const wasapi::StreamConfig& config,
                                                                   const WAVEFORMATEX& mix) {
    WAVEFORMATEXTENSIBLE format{};
    if (auto mixed = config_of_format(mix); mixed && *mixed == config) {
        std::memcpy(&format, &mix, is_extensible(mix) ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
        if (!is_extensible(mix)) format.Format.cbSize = 0;
        return format;
    }
    WORD bits = 0;
    GUID subformat = KSDATAFORMAT_SUBTYPE_PCM;
    switch (config.sample_format) {
        case SampleFormat::I16: bits = 16; break;
        case SampleFormat::I32: bits = 32; break;
        case SampleFormat::F32:
            bits = 32;
            subformat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
            break;
        default:
            return std::unexpected(unsupported(
                fmt::format("WASAPI nezná formát vzorků {}", wasapi::sample_format_name(config.sample_format))));
    }
    if (config.channels == 0 || config.sample_rate == 0) return std::unexpected(unsupported("prázdná konfigurace proudu"));
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = config.channels;
    format.Format.nSamplesPerSec = config.sample_rate;
    format.Format.wBitsPerSample = bits;
    format.Format.nBlockAlign = static_cast<WORD>(config.channels * bits / 8);
    format.Format.nAvgBytesPerSec = config.sample_rate * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = bits;
    format.dwChannelMask = 0;
    if (is_extensible(mix) && mix.nChannels == config.channels) {
        format.dwChannelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(mix).dwChannelMask;
    }
    format.SubFormat = subformat;
    return format;
}

}  // namespace recorder_capture_windows::windows
