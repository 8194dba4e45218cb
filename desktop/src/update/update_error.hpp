#pragma once

#include <string>

namespace norvexia_recorder_lib::update {

// Why downloading, verifying or installing a package failed, by what the user can do about it.
enum class UpdateErrorKind {
    // The program's file or its folder may not be written.
    PermissionDenied,
    // The package could not be fetched: connection, answer status, stall, size.
    Transfer,
    // The package is not signed by the configured key for this version, or its signature cannot be read.
    Signature,
    Other,
};

struct UpdateError {
    UpdateErrorKind kind;
    // English, for the log and inside the user's text.
    std::string description;
};

}  // namespace norvexia_recorder_lib::update
