#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace norvexia_recorder_lib::update {

// Update addresses must be https; a test build may also use plain http to this computer (127.0.0.1,
// ::1, localhost).
std::expected<void, std::string> check_update_address(std::string_view url, bool plain_http_loopback);

}  // namespace norvexia_recorder_lib::update
