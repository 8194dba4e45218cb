// The readers of what the server answers: the strict JSON decoder, the answers read from it, the error of
// a refused request and its Retry-After.
#include <array>
#include <vector>

#include "api/answers.hpp"
#include "api/api_errors.hpp"
#include "api/strict_json.hpp"
#include "errors/user_message.hpp"
#include "fuzz/target.hpp"
#include "update/manifest.hpp"

namespace norvexia_fuzz {

namespace {

namespace api = recorder_core::api;
using Input = std::span<const std::uint8_t>;

std::string_view as_text(Input input) { return {reinterpret_cast<const char*>(input.data()), input.size()}; }

// How deep arrays and objects nest, counted without recursion.
std::size_t nesting(const nlohmann::json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> open = {{&value, 1}};
    while (!open.empty()) {
        const auto [v, depth] = open.back();
        open.pop_back();
        deepest = std::max(deepest, depth);
        if (v->is_structured()) {
            for (const auto& child : *v) open.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

// Every reader of a success answer, over any parsed value.
void read_answers(const nlohmann::json& value, std::string_view text) {
    (void)api::upload_body_from_json(value);
    (void)api::status_from_json(value);
    (void)api::me_from_json(value);
    api::JsonFields fields(value);
    (void)fields.required_int("expires_in");
    (void)fields.optional_int("device_id");
    if (const auto* user = fields.optional_object("user")) {
        api::JsonFields user_fields(*user);
        (void)user_fields.optional_string("email");
    }
    (void)norvexia_recorder_lib::update::parse_manifest(text, norvexia_recorder_lib::update::UPDATE_PLATFORM);
}

bool strict_json(Input input, const Workspace&) {
    const auto text = as_text(input);
    auto parsed = api::parse_strict_json(text);
    if (!parsed) return false;
    read_answers(*parsed, text);
    // A value taken strictly is written back as text that is taken again as the same value. Writing is
    // recursive: the check keeps to depths a stack holds, the decoder itself is given any.
    if (nesting(*parsed) <= 256) {
        std::string again;
        try {
            again = parsed->dump();
        } catch (const nlohmann::json::exception& e) {
            fault(std::string("a value taken strictly cannot be written back: ") + e.what());
        }
        auto reparsed = api::parse_strict_json(again);
        if (!reparsed || *reparsed != *parsed) fault("a value taken strictly does not survive writing and reading");
    }
    return true;
}

constexpr std::array<int, 24> statuses = {200, 201, 204, 206, 301, 302, 400, 401, 403, 404, 408, 409,
                                          410, 413, 422, 425, 429, 500, 502, 503, 504, 599, 0, 999};

// Byte 0 chooses the status, byte 1 whether the body arrived whole and whether a Retry-After line
// follows (up to the first line feed); the rest is the body.
bool api_answers(Input input, const Workspace&) {
    if (input.size() < 2) return false;
    api::HttpResponse response;
    response.status = statuses[input[0] % statuses.size()];
    response.body_complete = (input[1] & 1) == 0;
    auto rest = as_text(input.subspan(2));
    if (input[1] & 2) {
        const auto end = rest.find('\n');
        response.headers.emplace_back("Retry-After", std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    response.body = std::string(rest);

    if (response.status >= 200 && response.status <= 299) {
        if (!response.body_complete) return false;
        auto parsed = api::parse_strict_json(response.body);
        if (!parsed) return false;
        read_answers(*parsed, response.body);
        return true;
    }
    const auto error = api::api_error_from_response(response, 7);
    (void)error.display();
    (void)error.debug();
    (void)norvexia_recorder_lib::errors::api_user_message(error);
    if (response.status == 401) {
        const auto* refused = error.get<recorder_core::ApiError::Unauthorized>();
        if (!refused || refused->token_generation != 7) fault("a 401 answer is not the refusal of the token used");
        return true;
    }
    const auto* server = error.get<recorder_core::ApiError::Server>();
    if (!server || server->status != response.status) fault("a refused request lost its status");
    if (server->retry_after_s && (*server->retry_after_s < 0 || *server->retry_after_s > api::RETRY_AFTER_CAP_S)) {
        fault("a Retry-After outside 0 to the cap was taken");
    }
    return server->code != "unknown";
}

bool retry_after(Input input, const Workspace&) {
    const std::string value(as_text(input));
    const auto seconds = api::parse_retry_after(value);
    if (seconds && (*seconds < 0 || *seconds > api::RETRY_AFTER_CAP_S)) fault("a Retry-After outside 0 to the cap");
    // The header is found whatever the case of its name, and gives the same wait.
    api::HttpResponse response;
    response.status = 503;
    response.headers.emplace_back("rEtRy-AfTeR", value);
    const auto error = api::api_error_from_response(response);
    const auto* server = error.get<recorder_core::ApiError::Server>();
    if (!server || server->retry_after_s != seconds) fault("the refused request's wait differs from its header");
    return seconds.has_value();
}

}  // namespace

std::vector<Target> answer_targets() {
    const std::vector<std::string> json_words = {
        "{", "}", "[", "]", ":", ",", "\"", "null", "true", "false", "-0", "1e309", "18446744073709551616",
        "-9223372036854775809", "\\u0000", "\\ud800", "\\udc00\\ud800", "\xc3\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80",
        "\"id\"", "\"status\"", "\"title\"", "\"web_url\"", "\"error\"", "\"email\"", "\"name\"", "\"device_name\"",
        "\"user\"", "\"expires_in\"", "\"version\"", "\"platforms\"", "\"linux-x86_64\"", "\"url\"", "\"signature\""};
    const std::vector<std::string> retry_words = {" ", "\t", "+", "-", "0", "9223372036854775807", "21600", "21601",
                                                  "Wed, 21 Oct 2015 07:28:00 GMT", "\xc2\xa0", "\r", "\n"};
    return {
        Target{"strict_json", strict_json, json_words},
        Target{"api_answers", api_answers, json_words},
        Target{"retry_after", retry_after, retry_words, false, 256},
    };
}

}  // namespace norvexia_fuzz
