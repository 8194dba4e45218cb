#pragma once

#include <expected>
#include <optional>
#include <string>

#include "queue/queue_db.hpp"
#include "token/token_protector.hpp"

namespace norvexia_recorder_lib::token {

inline constexpr const char* DEVICE_TOKEN_SETTING = "device_token";

// Seals the token and writes it as Base64 into the setting `device_token`. The failure is the reason as
// the log and the pairing dialog show it ("db: ..." for the database).
std::expected<void, std::string> store_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector,
                                                    const std::string& token);

// The stored token: Base64-decoded and unsealed; a value for which either step fails is taken as stored
// (a token written before it was kept sealed). Empty or blank means none. A failed read is logged.
std::optional<std::string> read_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector);

std::string to_base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text);

}  // namespace norvexia_recorder_lib::token
