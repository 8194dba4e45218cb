#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/build_info.hpp"
#include "clock/clock.hpp"
#include "queue/queue_db.hpp"

namespace norvexia_recorder_lib::version {

inline constexpr std::int64_t VERSION_CHECK_INTERVAL_S = 86'400;

enum class Force : bool { No, Yes };

struct ServerVersion {
    std::string version;
    std::optional<std::string> url;
    bool operator==(const ServerVersion&) const = default;
};

struct ServerVersionCheck {
    // The remembered version when it is newer than the running one.
    std::optional<ServerVersion> newer;
    // Why this call's request failed.
    std::optional<std::string> failure;
};

struct VersionCheckOptions {
    std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock();
    std::chrono::milliseconds timeout{10'000};
    std::string running_version = recorder_core::api::APP_VERSION;
};

// Asks GET "{server}/api/app-version" at most once a day (unless forced), remembers the answer in the
// settings, and tells whether the remembered version is newer than the running one. Never fails.
ServerVersionCheck check_server_version(recorder_core::queue::QueueDb& db, const std::string& server_url, Force force,
                                        const VersionCheckOptions& options = {});

// Numbers of a version text: trimmed, leading "v"s dropped, split at ".", each part's leading digits
// (0 when none or too large).
std::vector<std::uint64_t> parse_version_parts(const std::string& version);

// Element by element, a missing element counting as 0.
bool is_newer(const std::string& candidate, const std::string& running);

}  // namespace norvexia_recorder_lib::version
