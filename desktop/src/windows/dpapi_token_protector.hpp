#pragma once

#include "token/token_protector.hpp"

namespace norvexia_recorder_lib::windows {

// Seals with Windows data protection (CryptProtectData) for the current user: only this user on this
// computer can unseal, and a sealed form that was changed fails to unseal. Never shows any dialog.
class DpapiTokenProtector final : public token::TokenProtector {
public:
    std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain) const override;
    std::expected<std::vector<std::uint8_t>, std::string> unprotect(
        std::span<const std::uint8_t> sealed) const override;
};

}  // namespace norvexia_recorder_lib::windows
