#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace norvexia_recorder_lib::update {

// What the window learns of a newer version.
struct UpdateInfo {
    std::string version;
    // Release notes; absent when there are none or they are blank.
    std::optional<std::string> notes;
    // A download page, for a version known only from the server's version endpoint.
    std::optional<std::string> url;
    // True when the program can download and install it itself.
    bool installable = false;

    bool operator==(const UpdateInfo&) const = default;
};

// The result of one update check.
struct UpdateCheckOutcome {
    std::optional<UpdateInfo> update;
    // The running version.
    std::string current;
    // Why no source could answer; absent otherwise.
    std::optional<std::string> problem;
};

// The progress of a package download.
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
};

// {"version","notes","url","installable"} in this order, absent texts as null; null for no update.
nlohmann::ordered_json update_info_json(const std::optional<UpdateInfo>& value);

// Appends the JSON form of `value` (no white space between tokens) to `writer`.
void serialize_update_info(const std::optional<UpdateInfo>& value, std::string& writer);

// {"downloaded","total"} in this order, an unknown total as null.
nlohmann::ordered_json update_progress_json(const UpdateProgress& progress);

}  // namespace norvexia_recorder_lib::update
