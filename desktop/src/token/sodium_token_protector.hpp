#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "token/token_protector.hpp"

namespace norvexia_recorder_lib::token {

// The application identifier, after which the per-user folders are named.
inline constexpr const char* APP_IDENTIFIER = "cz.halvorsent.norvexia.recorder";

// The per-user configuration folder of the application: `$XDG_CONFIG_HOME/<identifier>`, or
// `$HOME/.config/<identifier>` when XDG_CONFIG_HOME is unset or not absolute. Nothing when neither helps.
std::optional<std::filesystem::path> app_config_folder(const char* xdg_config_home, const char* home);

// Seals with libsodium's secretbox (XSalsa20-Poly1305) under a random key of this user, kept in the file
// "device-token.key" (mode 0600) of the given folder, which is made (mode 0700) when missing. The sealed
// form is the 24-byte nonce followed by the box.
class SodiumTokenProtector final : public TokenProtector {
public:
    static constexpr const char* key_file_name = "device-token.key";

    // Reads the key, or creates it on first use.
    static std::expected<std::shared_ptr<SodiumTokenProtector>, std::string> open(const std::filesystem::path& folder);
    ~SodiumTokenProtector() override;

    std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain) const override;
    std::expected<std::vector<std::uint8_t>, std::string> unprotect(
        std::span<const std::uint8_t> sealed) const override;

private:
    SodiumTokenProtector() = default;
    std::array<std::uint8_t, 32> key_{};
};

}  // namespace norvexia_recorder_lib::token
