#pragma once

#include <expected>
#include <optional>
#include <string>

#include "queue/queue_db.hpp"
#include "token/token_protector.hpp"

namespace norvexia_recorder_lib::token {

inline constexpr const char* DEVICE_TOKEN_SETTING = "device_token";
inline constexpr const char* SERVER_URL_SETTING = "server_url";

// The setting `device_token` as read back.
struct StoredToken {
    std::string token;
    // The server address the token was stored for; none for a token stored before the address was kept
    // with it (or kept in plain form).
    std::optional<std::string> server_url;

    bool operator==(const StoredToken&) const = default;
};

// Seals the token together with the server address it was issued for and writes it as Base64 into the
// setting `device_token`, in one transaction with `server_url` := that address: after a restart the token
// is only ever sent where it came from. The failure is the reason as the log and the pairing dialog show it
// ("db: ..." for the database); nothing is written then.
std::expected<void, std::string> store_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector,
                                                    const std::string& token, const std::string& server_url);

// The stored token: Base64-decoded and unsealed; a value for which either step fails is taken as stored
// (a token written before it was kept sealed). Empty or blank means none. A failed read, or a protector
// without its key, is logged and gives none.
std::optional<StoredToken> read_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector);

// The token of `stored` when it may be sent to `server_url`. A token stored for another address is
// dropped with a warning; one stored without an address is taken as the stored server's, as it always was.
std::optional<std::string> token_for_server(const std::optional<StoredToken>& stored, const std::string& server_url);

std::string to_base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text);

}  // namespace norvexia_recorder_lib::token
