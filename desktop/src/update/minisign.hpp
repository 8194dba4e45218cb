#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace norvexia_recorder_lib::update::minisign {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key of a minisign public-key file ("untrusted comment: ..." and the base64 key line).
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);

// The key of the updater setting: the whole public-key file in base64.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_file);

// Checks a .minisig text against `message` and `key`: the algorithm ("Ed" signs the message, "ED" its
// BLAKE2b-512 hash), the key id, the signature, and the global signature over signature + trusted
// comment. Gives the trusted comment. Anything that cannot be decoded is a failure.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view minisig,
                                               std::span<const std::uint8_t> message);

// The value of the one "version=" entry of a trusted comment (entries separated by blanks or tabs).
std::expected<std::string, std::string> trusted_comment_version(std::string_view comment);

}  // namespace norvexia_recorder_lib::update::minisign
