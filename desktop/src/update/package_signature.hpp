#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "update/update.hpp"
#include "update/update_error.hpp"

namespace norvexia_recorder_lib::update {

// The package must carry a valid minisign signature by the updater key, and its trusted comment must name
// the version the manifest offered: the manifest itself is not signed, so an older signed package offered
// as newer is refused.
std::expected<void, UpdateError> verify_package(const Update& update, std::span<const std::uint8_t> package);

}  // namespace norvexia_recorder_lib::update
