#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_transport.hpp"
#include "error/api_error.hpp"

namespace recorder_core::api {

inline constexpr std::int64_t RETRY_AFTER_CAP_S = 21600;

// The standard reason phrase of a status, or nothing for a status without one.
std::optional<std::string_view> reason_phrase(int status);

// A 4xx refusal that asking again will not change; 408, 425 and 429 invite a retry.
bool is_permanent(int status);

// Seconds of a Retry-After value: a decimal integer (optional sign) within white space, negative values
// dropped, large ones capped at RETRY_AFTER_CAP_S; anything else (an HTTP date) gives nothing.
std::optional<std::int64_t> parse_retry_after(std::string_view value);

// The error of an answer whose status lies outside 200 to 299. `token_generation` goes into Unauthorized.
ApiError api_error_from_response(const HttpResponse& response, std::uint64_t token_generation = 0);

// The Decode error of a success answer whose body could not be read or decoded.
ApiError decode_error();

}  // namespace recorder_core::api
