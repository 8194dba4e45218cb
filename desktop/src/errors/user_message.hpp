#pragma once

#include <string>

#include "error/api_error.hpp"
#include "error/core_error.hpp"

namespace norvexia_recorder_lib::errors {

// The Czech sentence shown to the user for an error of the recording core. Finished sentences (the
// recorder's refusals, the capture layer's messages) pass through unchanged.
std::string user_message(recorder_core::CoreError error);

// The Czech sentence shown to the user for an error of the server link.
std::string api_user_message(recorder_core::ApiError error);

}  // namespace norvexia_recorder_lib::errors
