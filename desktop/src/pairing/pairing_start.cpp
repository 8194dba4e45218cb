#include "pairing/pairing_start.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/api_errors.hpp"
#include "api/strict_json.hpp"
#include "api/text.hpp"
#include "errors/user_message.hpp"
#include "logging/log.hpp"
#include "pairing/pairing_log.hpp"
#include "pairing/pairing_poll.hpp"
#include "pairing/pairing_state.hpp"
#include "shell/guarded.hpp"
#include "threads/thread_name.hpp"

namespace norvexia_recorder_lib::pairing {

namespace {

using recorder_core::ApiError;
using recorder_core::api::trim_whitespace;

struct PairStart {
    std::string code;
    std::string poll_secret;
    std::string verify_url;
    std::int64_t expires_in = 0;
};

// A refused code (410) is its own error for the pairing requests.
ApiError pairing_error(ApiError error) {
    if (auto* s = error.get<ApiError::Server>(); s && s->status == 410) return ApiError(ApiError::PairingGone{});
    return error;
}

std::expected<PairStart, ApiError> request_code(recorder_core::api::ApiClient& client, const PairingContext& ctx,
                                                const std::string& device_name) {
    nlohmann::ordered_json body;
    body["app_version"] = ctx.app_version;
    body["device_name"] = device_name;
    body["platform"] = ctx.platform;
    auto answer = client.post_json("/api/pair/start",
                                   body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (!answer) return std::unexpected(pairing_error(answer.error()));
    recorder_core::api::JsonFields fields(*answer);
    PairStart start{fields.required_string("code"), fields.required_string("poll_secret"),
                    fields.required_string("verify_url"), fields.required_int("expires_in")};
    if (!fields.ok()) return std::unexpected(recorder_core::api::decode_error());
    return start;
}

}  // namespace

std::expected<std::string, std::string> normalize_server_url(const std::string& typed) {
    const std::string trimmed = trim_whitespace(typed);
    if (trimmed.empty()) return std::unexpected(std::string("Zadej adresu serveru."));
    std::string scheme = "https";
    std::string rest = trimmed;
    if (const auto sep = trimmed.find("://"); sep != std::string::npos) {
        scheme = trimmed.substr(0, sep);
        if (scheme != "http" && scheme != "https") {
            return std::unexpected(std::string("Adresa serveru musí začínat http:// nebo https://."));
        }
        rest = trimmed.substr(sep + 3);
    }
    const std::string host = trim_whitespace(rest.substr(0, rest.find('/')));
    if (host.empty()) return std::unexpected(std::string("Adresa serveru není platná."));
    return scheme + "://" + host;
}

std::string pairing_device_name(const std::string& host_name, const std::string& platform) {
    std::string name = trim_whitespace(host_name);
    while (name.ends_with(".local")) name.resize(name.size() - 6);
    if (!name.empty()) return name;
    return "Norvexia Recorder (" + platform + ")";
}

std::expected<PairStartReply, std::string> start_pairing(const std::shared_ptr<PairingContext>& ctx,
                                                         const std::string& typed_address) {
    auto base = normalize_server_url(typed_address);
    if (!base) return std::unexpected(base.error());
    auto client = recorder_core::api::ApiClient::create(*base, ctx->client_options);
    if (!client) return std::unexpected(errors::api_user_message(client.error()));
    const std::string device_name =
        pairing_device_name(ctx->host_name ? ctx->host_name() : system_host_name(), ctx->platform);

    auto start = request_code(**client, *ctx, device_name);
    if (!start) return std::unexpected(errors::api_user_message(start.error()));

    auto flag = std::make_shared<std::atomic<bool>>(false);
    bool forgot = false;
    {
        // One hold of the state lock for the address and the slot: two starts that overlap cannot leave an
        // attempt running whose flag nobody can set, and a replaced attempt cannot store its token after
        // this point (`store_pairing` checks its flag under the same lock).
        std::lock_guard lock(ctx->pairing_state_lock);
        if (auto saved = ctx->db->set_setting("server_url", *base); !saved) {
            log()->warn("server URL se nepodařilo uložit: {}", saved.error().display());
        }
        forgot = set_server_url_locked(*ctx, *base);
        std::shared_ptr<std::atomic<bool>> replaced;
        {
            std::lock_guard slot_lock(ctx->pairing_slot_mutex);
            replaced = std::exchange(ctx->pairing_slot, flag);
        }
        if (replaced) replaced->store(true);
    }
    // A pairing with another server was just forgotten: the tray says so now, not at its next refresh.
    if (forgot && ctx->refresh_tray) ctx->refresh_tray();

    const auto limit = std::chrono::seconds(std::clamp<std::int64_t>(start->expires_in, 0, 600));
    PairingJob job{ctx, *client, start->poll_secret, limit, flag};
    try {
        ctx->poll_threads.fetch_add(1);
        std::thread([job = std::move(job)]() mutable {
            recorder_core::name_this_thread("pairing-poll");
            shell::guarded("párovací vlákno", [&job] { poll_pairing(std::move(job)); });
        }).detach();
    } catch (const std::system_error& e) {
        ctx->poll_threads.fetch_sub(1);
        clear_pairing(*ctx, flag);
        log()->error("párovací vlákno nelze spustit: {}", e.what());
        return std::unexpected(std::string("Párování se nepodařilo spustit, zkus to prosím znovu."));
    }
    log()->info("párování začalo, kód se zobrazuje jen v okně aplikace");
    return PairStartReply{start->code, start->verify_url, start->expires_in};
}

}  // namespace norvexia_recorder_lib::pairing
