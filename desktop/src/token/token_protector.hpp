#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace norvexia_recorder_lib::token {

// Seals bytes so that only the current user of this computer can read them back; the device token at rest
// goes through it. A failure is a short English reason for the log.
class TokenProtector {
public:
    virtual ~TokenProtector() = default;
    virtual std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain) const = 0;
    virtual std::expected<std::vector<std::uint8_t>, std::string> unprotect(
        std::span<const std::uint8_t> sealed) const = 0;
};

}  // namespace norvexia_recorder_lib::token
