#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include <spdlog/common.h>

namespace norvexia_recorder_lib::entry {

inline constexpr std::size_t kLogFileMaxBytes = 5'242'880;
inline constexpr std::size_t kLogFilesKept = 3;
// Targets under which an HTTP client and the TLS layer log through this facility; their detail is noise,
// so they stay at warn whatever the global level says.
inline constexpr const char* kHttpClientTarget = "http_client";
inline constexpr const char* kTlsTarget = "tls";

struct LogSettings {
    std::filesystem::path folder;
    std::string product_name;  // names the default log file
    spdlog::level::level_enum level = spdlog::level::info;
    std::size_t max_file_bytes = kLogFileMaxBytes;
    std::size_t files_kept = kLogFilesKept;
};

// Points every logger at standard output and the two log files of `settings.folder`. When a file cannot be
// opened the error says why and the loggers still write to standard output.
std::expected<void, std::string> configure_logging(const LogSettings& settings);

// Writes out what the configured outputs still hold; records below info are not flushed as they come.
void flush_logs();

// Formats records as "[2026-01-31][08:15:00][target][INFO] message", time in UTC.
std::unique_ptr<spdlog::formatter> record_formatter();

}  // namespace norvexia_recorder_lib::entry
