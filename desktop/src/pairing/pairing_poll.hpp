#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/api_client.hpp"
#include "pairing/pairing_context.hpp"

namespace norvexia_recorder_lib::pairing {

inline constexpr std::chrono::seconds PAIR_POLL_INTERVAL{2};

// What a start hands to its poll thread.
struct PairingJob {
    std::shared_ptr<PairingContext> ctx;
    // A client of its own for the address being paired; its target starts without a token.
    std::shared_ptr<recorder_core::api::ApiClient> client;
    std::string poll_secret;
    std::chrono::seconds time_limit{0};
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct PollUser {
    std::optional<std::string> email;
    std::optional<std::string> name;
};

namespace poll_outcome {
struct Pending {};
struct Approved {
    std::string device_token;
    std::optional<PollUser> user;
};
}  // namespace poll_outcome
using PollOutcome = std::variant<poll_outcome::Pending, poll_outcome::Approved>;

// One POST "/api/pair/poll".
std::expected<PollOutcome, recorder_core::ApiError> poll_once(recorder_core::api::ApiClient& client,
                                                              const std::string& poll_secret);

// The body of an attempt's thread: polls every 2 s until approval, expiry, refusal or cancellation.
void poll_pairing(PairingJob job);

// Emits "pairing-event" {account, detail, status}.
void emit_pairing_event(PairingContext& ctx, const std::string& status, const std::optional<Account>& account,
                        const std::optional<std::string>& detail);

}  // namespace norvexia_recorder_lib::pairing
