#include "token/device_token_store.hpp"

#include <sodium.h>

#include <cstring>

#include "api/text.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::token {

std::string to_base64(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text) {
    if (text.empty()) return std::vector<std::uint8_t>();
    std::vector<std::uint8_t> out(text.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::expected<void, std::string> store_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector,
                                                    const std::string& token) {
    auto sealed = protector.protect(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    if (!sealed) return std::unexpected(sealed.error());
    auto stored = db.set_setting(DEVICE_TOKEN_SETTING, to_base64(*sealed));
    if (!stored) return std::unexpected(stored.error().display());
    return {};
}

std::optional<std::string> read_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector) {
    auto stored = db.get_setting(DEVICE_TOKEN_SETTING);
    if (!stored) {
        recorder_core::logging::logger("norvexia_recorder_lib::token")
            ->warn("čtení device tokenu selhalo: {}", stored.error().display());
        return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    std::string token = **stored;
    if (auto bytes = from_base64(token)) {
        if (auto plain = protector.unprotect(*bytes)) token.assign(plain->begin(), plain->end());
    }
    if (recorder_core::api::trim_whitespace(token).empty()) return std::nullopt;
    return token;
}

}  // namespace norvexia_recorder_lib::token
