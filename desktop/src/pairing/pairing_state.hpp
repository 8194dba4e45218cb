#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "error/core_error.hpp"
#include "pairing/pairing_context.hpp"

namespace norvexia_recorder_lib::pairing {

// Removes the pairing: the `paired` flag, the stored token, the token of the API target and the account.
// With a `token_generation` (the one a refused request used) nothing happens unless that token is still
// the one held: a late refusal must not undo a pairing completed after its request started. Gives whether
// the computer counted as paired until this call.
bool forget_device_token(PairingContext& ctx, std::optional<std::uint64_t> token_generation = std::nullopt);

// `forget_device_token` asked for by the user. A stored token that cannot be deleted is given back as the
// error and nothing is forgotten: the computer would be paired again at the next start anyway.
std::expected<void, recorder_core::CoreError> forget_device_token_on_request(PairingContext& ctx);

// Makes `base_url` the application's server address. A token held for another address is forgotten in
// the same step, so it never reaches the new server, and the tray then shows the computer unpaired.
void set_server_url(PairingContext& ctx, const std::string& base_url);

std::string current_server_url(PairingContext& ctx);

// The steps of `forget_device_token` and `set_server_url` for a caller that holds `pairing_state_lock`;
// `set_server_url_locked` gives whether it forgot a pairing (the caller refreshes the tray once the lock
// is released).
bool forget_device_token_locked(PairingContext& ctx);
bool set_server_url_locked(PairingContext& ctx, const std::string& base_url);

// Stores a completed pairing: the token sealed with the server address in the settings (written together
// with `server_url`), the token in the API target, the account and `paired`. When `attempt` is given, nothing is stored if that attempt was cancelled or replaced by
// the time the state lock is held, or if the server address moved away from `server` meanwhile: gives
// false then. The failure is the Czech text for the window.
std::expected<bool, std::string> store_pairing(PairingContext& ctx, const std::string& token, Account account,
                                               const std::shared_ptr<std::atomic<bool>>& attempt = nullptr,
                                               const std::optional<std::string>& server = std::nullopt);

// Empties the pairing slot when it still holds this attempt's flag.
void clear_pairing(PairingContext& ctx, const std::shared_ptr<std::atomic<bool>>& attempt);

// Cancels the running attempt, if any.
void cancel_pairing(PairingContext& ctx);

}  // namespace norvexia_recorder_lib::pairing
