#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "pairing/pairing_context.hpp"

namespace norvexia_recorder_lib::pairing {

// What the window gets back from a pairing start; the poll secret stays with the poll thread.
struct PairStartReply {
    std::string code;
    std::string verify_url;
    std::int64_t expires_in = 0;
};

// The base address (scheme "://" host) of an address as the user typed it, or the Czech refusal.
std::expected<std::string, std::string> normalize_server_url(const std::string& typed);

// The device name sent to the server: the host name without white space and ".local" endings, or
// "Norvexia Recorder (<platform>)" when nothing is left.
std::string pairing_device_name(const std::string& host_name, const std::string& platform);

// Asks the server at the typed address for a pairing code, makes that address the application's server
// address, replaces any running attempt and starts the attempt's poll thread. The failure is the Czech
// text for the window; on failure nothing changes.
std::expected<PairStartReply, std::string> start_pairing(const std::shared_ptr<PairingContext>& ctx,
                                                         const std::string& typed_address);

}  // namespace norvexia_recorder_lib::pairing
