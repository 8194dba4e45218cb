#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/pulse_daemon.hpp"

namespace sound_clients {

// A recording client of the daemon running under `name` (a copy of pacat, so that its process's image has
// that name), recording from `source` (the default one when empty) into nothing.
std::unique_ptr<testsupport::ChildProcess> recorder(const testsupport::PulseDaemon& daemon, const std::string& name,
                                                    const std::string& source = "");

}  // namespace sound_clients
