#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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
    // Why nothing can be sealed or unsealed at all (this user's key cannot be had), or none.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// Stands in when this user's key cannot be had: every call fails with the reason, so the computer runs
// unpaired and cannot store a new pairing until the key is usable again.
class UnavailableTokenProtector final : public TokenProtector {
public:
    explicit UnavailableTokenProtector(std::string reason) : reason_(std::move(reason)) {}
    std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t>) const override {
        return std::unexpected(reason_);
    }
    std::expected<std::vector<std::uint8_t>, std::string> unprotect(std::span<const std::uint8_t>) const override {
        return std::unexpected(reason_);
    }
    std::optional<std::string> unavailable() const override { return reason_; }

private:
    std::string reason_;
};

}  // namespace norvexia_recorder_lib::token
