#include "pairing/pairing_state.hpp"

#include <unistd.h>

#include <climits>

#include "api/text.hpp"
#include "logging/log.hpp"
#include "token/device_token_store.hpp"

namespace norvexia_recorder_lib::pairing {

namespace {

// The steps of forgetting the token, with the lock held; the failure to delete the stored token is logged
// and given back.
std::pair<bool, std::optional<recorder_core::CoreError>> forget_locked(PairingContext& ctx) {
    const bool was_paired = ctx.paired.exchange(false);
    std::optional<recorder_core::CoreError> failure;
    if (auto deleted = ctx.db->delete_setting(token::DEVICE_TOKEN_SETTING); !deleted) {
        recorder_core::logging::logger("norvexia_recorder_lib::state")
            ->warn("token se nepodařilo smazat: {}", deleted.error().display());
        failure = deleted.error();
    }
    ctx.api_target->set_token(std::nullopt);
    {
        std::lock_guard lock(ctx.account_mutex);
        ctx.account.reset();
    }
    return {was_paired, std::move(failure)};
}

}  // namespace

bool forget_device_token_locked(PairingContext& ctx) { return forget_locked(ctx).first; }

std::expected<void, recorder_core::CoreError> forget_device_token_on_request(PairingContext& ctx) {
    std::lock_guard lock(ctx.pairing_state_lock);
    // The stored token goes first: one that stays would pair the computer again at the next start, so while
    // it cannot be deleted the pairing stays whole, and the user is told.
    if (auto deleted = ctx.db->delete_setting(token::DEVICE_TOKEN_SETTING); !deleted) {
        recorder_core::logging::logger("norvexia_recorder_lib::state")
            ->warn("token se nepodařilo smazat: {}", deleted.error().display());
        return std::unexpected(deleted.error());
    }
    forget_locked(ctx);
    return {};
}

std::string system_host_name() {
    char name[HOST_NAME_MAX + 1] = {0};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name);
}

bool forget_device_token(PairingContext& ctx, std::optional<std::uint64_t> token_generation) {
    std::lock_guard lock(ctx.pairing_state_lock);
    if (token_generation && ctx.api_target->generation() != *token_generation) return false;
    return forget_device_token_locked(ctx);
}

void set_server_url(PairingContext& ctx, const std::string& base_url) {
    bool forgot = false;
    {
        std::lock_guard lock(ctx.pairing_state_lock);
        forgot = set_server_url_locked(ctx, base_url);
    }
    if (forgot && ctx.refresh_tray) ctx.refresh_tray();
}

bool set_server_url_locked(PairingContext& ctx, const std::string& base_url) {
    const std::string trimmed = recorder_core::api::trim_trailing_slashes(base_url);
    const bool forgot = trimmed != ctx.api_target->base_url() && forget_device_token_locked(ctx);
    {
        std::lock_guard url_lock(ctx.server_url_mutex);
        ctx.server_url = base_url;
    }
    ctx.api_target->set_base_url(trimmed);
    return forgot;
}

std::string current_server_url(PairingContext& ctx) {
    std::lock_guard lock(ctx.server_url_mutex);
    return ctx.server_url;
}

std::expected<bool, std::string> store_pairing(PairingContext& ctx, const std::string& token, Account account,
                                               const std::shared_ptr<std::atomic<bool>>& attempt,
                                               const std::optional<std::string>& server) {
    std::lock_guard lock(ctx.pairing_state_lock);
    // A start that replaced this attempt set its flag under this same lock, so the check cannot race.
    if (attempt && attempt->load()) return false;
    if (server && *server != ctx.api_target->base_url()) return false;
    if (auto stored = token::store_device_token(*ctx.db, *ctx.protector, token, current_server_url(ctx)); !stored) {
        return std::unexpected("token se nepodařilo uložit: " + stored.error());
    }
    ctx.api_target->set_token(token);
    {
        std::lock_guard account_lock(ctx.account_mutex);
        ctx.account = std::move(account);
    }
    ctx.paired.store(true);
    return true;
}

void clear_pairing(PairingContext& ctx, const std::shared_ptr<std::atomic<bool>>& attempt) {
    std::lock_guard lock(ctx.pairing_slot_mutex);
    if (ctx.pairing_slot == attempt) ctx.pairing_slot.reset();
}

void cancel_pairing(PairingContext& ctx) {
    std::shared_ptr<std::atomic<bool>> flag;
    {
        std::lock_guard lock(ctx.pairing_slot_mutex);
        flag = std::move(ctx.pairing_slot);
        ctx.pairing_slot.reset();
    }
    if (flag) flag->store(true);
}

}  // namespace norvexia_recorder_lib::pairing
