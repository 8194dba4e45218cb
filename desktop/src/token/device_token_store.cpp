#include "token/device_token_store.hpp"

#include <sodium.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "api/text.hpp"
#include "logging/log.hpp"

namespace norvexia_recorder_lib::token {

namespace {

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::token"); }

// The sealed record: {"server_url": ..., "device_token": ...}. Anything else that unseals is a token sealed
// alone, as it was stored before the address was kept with it.
std::string record_text(const std::string& token, const std::string& server_url) {
    nlohmann::ordered_json record;
    record["server_url"] = server_url;
    record["device_token"] = token;
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StoredToken read_record(std::string plain) {
    auto record = nlohmann::json::parse(plain, nullptr, false);
    if (record.is_object() && record.size() == 2) {
        auto server_url = record.find("server_url");
        auto token = record.find("device_token");
        if (server_url != record.end() && server_url->is_string() && token != record.end() && token->is_string()) {
            return StoredToken{token->get<std::string>(), server_url->get<std::string>()};
        }
    }
    return StoredToken{std::move(plain), std::nullopt};
}

std::expected<void, recorder_core::CoreError> write_both(recorder_core::queue::QueueDb& db, const std::string& sealed,
                                                         const std::string& server_url) {
    constexpr const char* upsert =
        "INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
    auto connection = db.lock();
    if (auto begun = connection->execute("BEGIN IMMEDIATE", {}); !begun) return std::unexpected(begun.error());
    std::expected<int, recorder_core::CoreError> step = connection->execute(upsert, {std::string(SERVER_URL_SETTING), server_url});
    if (step) step = connection->execute(upsert, {std::string(DEVICE_TOKEN_SETTING), sealed});
    if (step) step = connection->execute("COMMIT", {});
    if (!step) {
        (void)connection->execute("ROLLBACK", {});
        return std::unexpected(step.error());
    }
    return {};
}

}  // namespace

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
                                                    const std::string& token, const std::string& server_url) {
    const std::string record = record_text(token, server_url);
    auto sealed = protector.protect(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    if (!sealed) return std::unexpected(sealed.error());
    if (auto written = write_both(db, to_base64(*sealed), server_url); !written) {
        return std::unexpected(written.error().display());
    }
    return {};
}

std::optional<StoredToken> read_device_token(recorder_core::queue::QueueDb& db, const TokenProtector& protector) {
    // Without the key a stored token cannot be told from one kept in plain form: none is taken, rather than
    // sending the sealed bytes to the server as a token.
    if (auto reason = protector.unavailable()) {
        log()->warn("čtení device tokenu selhalo: {}", *reason);
        return std::nullopt;
    }
    auto stored = db.get_setting(DEVICE_TOKEN_SETTING);
    if (!stored) {
        log()->warn("čtení device tokenu selhalo: {}", stored.error().display());
        return std::nullopt;
    }
    if (!*stored) return std::nullopt;
    StoredToken token{**stored, std::nullopt};
    if (auto bytes = from_base64(**stored)) {
        if (auto plain = protector.unprotect(*bytes)) token = read_record(std::string(plain->begin(), plain->end()));
    }
    if (recorder_core::api::trim_whitespace(token.token).empty()) return std::nullopt;
    return token;
}

std::optional<std::string> token_for_server(const std::optional<StoredToken>& stored, const std::string& server_url) {
    if (!stored) return std::nullopt;
    using recorder_core::api::trim_trailing_slashes;
    if (stored->server_url && trim_trailing_slashes(*stored->server_url) != trim_trailing_slashes(server_url)) {
        log()->warn("device token patří k serveru {}, ne k {} — nepoužiji ho, počítač bude třeba znovu spárovat",
                    *stored->server_url, server_url);
        return std::nullopt;
    }
    return stored->token;
}

}  // namespace norvexia_recorder_lib::token
