#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/pulse_daemon.hpp"
#include "wasapi/audio_host.hpp"

namespace sound_clients {

// A recording client of the daemon running under `name` (a copy of pacat, so that its process's image has
// that name), recording from `source` (the default one when empty) into nothing.
std::unique_ptr<testsupport::ChildProcess> recorder(const testsupport::PulseDaemon& daemon, const std::string& name,
                                                    const std::string& source = "");

// A recording stream of this process on the default source of the server in PULSE_SERVER, built as the
// capture builds its streams: corked until `play`. Throws when it cannot be built.
std::unique_ptr<recorder_capture_windows::wasapi::AudioStream> own_recording_stream();

}  // namespace sound_clients
