#include "pairing/pairing_poll.hpp"

#include <nlohmann/json.hpp>

#include "api/api_errors.hpp"
#include "api/strict_json.hpp"
#include "errors/user_message.hpp"
#include "logging/log.hpp"
#include "pairing/pairing_log.hpp"
#include "pairing/pairing_state.hpp"

namespace norvexia_recorder_lib::pairing {

namespace {

using recorder_core::ApiError;
using namespace std::chrono_literals;

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// Counts the thread as running until it ends, however it ends.
struct RunningPoll {
    std::shared_ptr<PairingContext> ctx;
    ~RunningPoll() { ctx->poll_threads.fetch_sub(1); }
};

}  // namespace

std::expected<PollOutcome, ApiError> poll_once(recorder_core::api::ApiClient& client, const std::string& poll_secret) {
    nlohmann::ordered_json body;
    body["poll_secret"] = poll_secret;
    auto answer = client.post_json("/api/pair/poll", body.dump());
    if (!answer) {
        if (auto* s = answer.error().get<ApiError::Server>(); s && s->status == 410) {
            return std::unexpected(ApiError(ApiError::PairingGone{}));
        }
        return std::unexpected(answer.error());
    }
    recorder_core::api::JsonFields fields(*answer);
    const std::string status = fields.required_string("status");
    std::optional<PollUser> user;
    if (const auto* u = fields.optional_object("user")) {
        recorder_core::api::JsonFields user_fields(*u);
        user = PollUser{user_fields.optional_string("email"), user_fields.optional_string("name")};
        if (!user_fields.ok()) return std::unexpected(recorder_core::api::decode_error());
    }
    auto token = fields.optional_string("device_token");
    (void)fields.optional_int("device_id");
    if (!fields.ok()) return std::unexpected(recorder_core::api::decode_error());
    if (status == "pending") return poll_outcome::Pending{};
    if (status == "approved") {
        if (!token) return std::unexpected(ApiError(ApiError::Decode{"approved pairing without device_token"}));
        return poll_outcome::Approved{std::move(*token), std::move(user)};
    }
    return std::unexpected(ApiError(ApiError::Decode{"unknown pairing status " + nlohmann::json(status).dump()}));
}

void emit_pairing_event(PairingContext& ctx, const std::string& status, const std::optional<Account>& account,
                        const std::optional<std::string>& detail) {
    nlohmann::ordered_json payload;
    if (account) {
        payload["account"] = {{"email", account->email}, {"name", nullptr}};
        if (account->name) payload["account"]["name"] = *account->name;
    } else {
        payload["account"] = nullptr;
    }
    payload["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
    payload["status"] = status;
    if (!ctx.emit_event) return;
    auto emitted =
        ctx.emit_event("pairing-event", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (!emitted) log()->debug("párovací událost se nepodařilo poslat do okna: {}", emitted.error());
}

void poll_pairing(PairingJob job) {
    RunningPoll running{job.ctx};
    PairingContext& ctx = *job.ctx;
    const auto& clock = *ctx.clock;
    auto cancelled = [&] { return job.cancel->load(); };
    auto end_cancelled = [&] {
        log()->info("párování zrušeno uživatelem");
        clear_pairing(ctx, job.cancel);
    };

    const auto deadline = clock.now() + job.time_limit;
    std::optional<poll_outcome::Approved> approved;
    while (!approved) {
        if (cancelled()) return end_cancelled();
        if (clock.now() >= deadline) {
            clear_pairing(ctx, job.cancel);
            emit_pairing_event(ctx, "expired", std::nullopt, "Párovací kód vypršel.");
            return;
        }
        const auto next = clock.now() + PAIR_POLL_INTERVAL;
        while (clock.now() < next) {
            if (cancelled()) return end_cancelled();
            clock.sleep_for(100ms);
        }
        auto outcome = poll_once(*job.client, job.poll_secret);
        if (!outcome) {
            if (outcome.error().is<ApiError::PairingGone>()) {
                clear_pairing(ctx, job.cancel);
                emit_pairing_event(ctx, "expired", std::nullopt, "Párovací kód vypršel nebo byl zamítnut.");
                return;
            }
            log()->debug("párovací poll: {}", outcome.error().display());
            continue;
        }
        if (auto* a = std::get_if<poll_outcome::Approved>(&*outcome)) approved = std::move(*a);
    }
    if (cancelled()) return end_cancelled();

    job.client->target()->set_token(approved->device_token);
    Account account;
    if (auto me = job.client->me()) {
        account = Account{me->email, non_empty(me->name)};
    } else {
        log()->warn("/api/me po spárování selhalo: {}", errors::api_user_message(me.error()));
        const auto& user = approved->user;
        account = Account{user && user->email ? *user->email : std::string(),
                          non_empty(user ? user->name : std::nullopt)};
    }
    if (cancelled()) {
        log()->info("párování zrušeno těsně před dokončením — token se nepoužije");
        clear_pairing(ctx, job.cancel);
        return;
    }

    auto stored = store_pairing(ctx, approved->device_token, account, job.cancel, job.client->target()->base_url());
    if (!stored) {
        emit_pairing_event(ctx, "error", std::nullopt, stored.error());
        return;
    }
    if (!*stored) {
        // Replaced or cancelled while the account was asked for: the token is dropped unused.
        log()->info("párování zrušeno těsně před dokončením — token se nepoužije");
        clear_pairing(ctx, job.cancel);
        return;
    }
    clear_pairing(ctx, job.cancel);
    log()->info("zařízení spárováno s účtem {}", account.email);
    emit_pairing_event(ctx, "approved", account, std::nullopt);
    if (ctx.refresh_tray) ctx.refresh_tray();
}

}  // namespace norvexia_recorder_lib::pairing
