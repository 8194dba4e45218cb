#include "update/address.hpp"

#include <curl/curl.h>

#include <memory>

namespace norvexia_recorder_lib::update {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::expected<void, std::string> check_update_address(std::string_view url, bool plain_http_loopback) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    const std::string text(url);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::unexpected("not a usable address: " + text);
    }
    const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") return {};
    if (scheme == "http" && plain_http_loopback) {
        const std::string host = part(parsed.get(), CURLUPART_HOST);
        if (host == "127.0.0.1" || host == "[::1]" || host == "localhost") return {};
    }
    return std::unexpected("only https addresses are accepted: " + text);
}

}  // namespace norvexia_recorder_lib::update
