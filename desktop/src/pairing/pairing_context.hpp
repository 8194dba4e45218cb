#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.hpp"
#include "api/api_target.hpp"
#include "api/build_info.hpp"
#include "clock/clock.hpp"
#include "pairing/account.hpp"
#include "queue/queue_db.hpp"
#include "token/token_protector.hpp"

namespace norvexia_recorder_lib::pairing {

// The pieces of the application state that pairing, unpairing and the device token share. The application
// state owns one (held by `std::shared_ptr`, because poll threads keep it alive) and reads its fields.
struct PairingContext {
    // Set before the context is shared.
    std::shared_ptr<recorder_core::queue::QueueDb> db;
    // The application's API target: base address and device token of the shared client.
    std::shared_ptr<recorder_core::api::ApiTarget> api_target;
    std::shared_ptr<const token::TokenProtector> protector;
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
    // Limits of the clients that pairing makes for the address being paired.
    recorder_core::api::ApiClientOptions client_options{};
    std::string app_version = recorder_core::api::APP_VERSION;
    std::string platform = recorder_core::api::PLATFORM;
    // Emits a window event with a JSON payload; the failure is the shell's text.
    std::function<std::expected<void, std::string>(const std::string& event, const std::string& payload)> emit_event;
    std::function<void()> refresh_tray;
    // The computer's host name; empty when it cannot be read.
    std::function<std::string()> host_name;

    // Serialises every change of the pairing state: storing a completed pairing, forgetting the token,
    // changing the server address, the start-up account check. Under it the database, `server_url`,
    // `api_target` and `account` are taken one after the other, never nested.
    std::mutex pairing_state_lock;
    std::mutex server_url_mutex;
    std::string server_url;
    std::mutex account_mutex;
    std::optional<Account> account;
    // A device token is held.
    std::atomic<bool> paired{false};
    // The cancel flag of the running attempt.
    std::mutex pairing_slot_mutex;
    std::shared_ptr<std::atomic<bool>> pairing_slot;
    // Poll threads still running (they are detached); the shutdown and tests can wait for them.
    std::atomic<int> poll_threads{0};
};

// The computer's host name from gethostname, or empty.
std::string system_host_name();

}  // namespace norvexia_recorder_lib::pairing
