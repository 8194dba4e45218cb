#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace norvexia_recorder_lib::update::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines split at "\n", each without a trailing "\r"; a final empty line (the file's last newline) dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Standard base64 that must decode to exactly `size` bytes with nothing left over.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
    std::vector<std::uint8_t> out(size + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || written != size) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected(std::string("the public key is not a minisign public-key file"));
    }
    const auto raw = decode_base64(lines[1], 2 + 8 + 32);
    if (!raw) return std::unexpected(std::string("the public key line cannot be decoded"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("the public key is not an Ed25519 key"));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_file) {
    std::vector<std::uint8_t> file(base64_file.size());
    std::size_t written = 0;
    const char* end = nullptr;
    if (base64_file.empty() ||
        sodium_base642bin(file.data(), file.size(), base64_file.data(), base64_file.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64_file.data() + base64_file.size()) {
        return std::unexpected(std::string("the public key setting is not base64"));
    }
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), written));
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view minisig,
                                               std::span<const std::uint8_t> message) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot be initialised"));
    const auto lines = lines_of(minisig);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(std::string("the signature is not a minisign signature"));
    }
    const auto signature = decode_base64(lines[1], 2 + 8 + 64);
    if (!signature) return std::unexpected(std::string("the signature line cannot be decoded"));
    const auto global = decode_base64(lines[3], 64);
    if (!global) return std::unexpected(std::string("the global signature cannot be decoded"));

    const std::uint8_t* alg = signature->data();
    const bool prehashed = alg[0] == 'E' && alg[1] == 'D';
    if (!prehashed && !(alg[0] == 'E' && alg[1] == 'd')) {
        return std::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
        return std::unexpected(std::string("the signature was made with another key"));
    }
    const std::uint8_t* sig = signature->data() + 10;

    int checked = -1;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data());
    }
    if (checked != 0) return std::unexpected(std::string("the signature does not match the package"));

    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    std::vector<std::uint8_t> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the trusted comment does not match its signature"));
    }
    return std::string(comment);
}

std::expected<std::string, std::string> trusted_comment_version(std::string_view comment) {
    std::optional<std::string_view> found;
    while (!comment.empty()) {
        const auto start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        const auto end = comment.find_first_of(" \t");
        const std::string_view entry = comment.substr(0, end);
        if (entry.starts_with("version=")) {
            if (found) return std::unexpected(std::string("the trusted comment names more than one version"));
            found = entry.substr(8);
        }
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end);
    }
    if (!found || found->empty()) return std::unexpected(std::string("the trusted comment names no version"));
    return std::string(*found);
}

}  // namespace norvexia_recorder_lib::update::minisign
