#pragma once

#include <windows.h>
#include <mmreg.h>

#include <expected>

#include "wasapi/audio_host.hpp"

namespace recorder_capture_windows::windows {

// The configuration of an endpoint's shared mix format: its channels, rate and sample format. A format
// whose samples are neither integers nor floating point fails with UnsupportedConfiguration.
std::expected<wasapi::StreamConfig, wasapi::AudioError> config_of_format(const WAVEFORMATEX& format);

// The format a stream of `config` asks the endpoint for: the mix format itself when the configuration is
// the mix format's (the shared mode takes no other without conversion), else an extensible format of the
// configuration with the mix format's speaker layout when the channel counts agree. Sample formats that
// WASAPI has no form for (unsigned 16-bit, signed 8-bit, ...) fail with UnsupportedConfiguration.
std::expected<WAVEFORMATEXTENSIBLE, wasapi::AudioError> format_for_config(const wasapi::StreamConfig& config,
                                                                           const WAVEFORMATEX& mix);

}  // namespace recorder_capture_windows::windows
