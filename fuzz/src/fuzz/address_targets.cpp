// The server address as the user types it, and the addresses a server's redirect leads to.
#include "api/http_transport.hpp"
#include "api/text.hpp"
#include "fuzz/target.hpp"
#include "pairing/pairing_start.hpp"

namespace norvexia_fuzz {

namespace {

using Input = std::span<const std::uint8_t>;

bool server_address(Input input, const Workspace&) {
    const std::string typed(reinterpret_cast<const char*>(input.data()), input.size());
    (void)recorder_core::api::trim_trailing_slashes(typed);
    const auto base = norvexia_recorder_lib::pairing::normalize_server_url(typed);
    if (!base) return false;
    if (!base->starts_with("https://") && !base->starts_with("http://")) fault("a server address without its scheme");
    if (base->ends_with("/")) fault("a server address ends with a slash");
    if (recorder_core::api::trim_whitespace(*base) != *base) fault("a server address keeps white space at an end");
    // Normalising twice changes nothing: the stored address is what the user would get by typing it again.
    const auto again = norvexia_recorder_lib::pairing::normalize_server_url(*base);
    if (!again || *again != *base) fault("a normalised server address changes when normalised again");
    // A redirect from it to the typed text never leaves https for http.
    if (auto next = recorder_core::api::redirect_target(*base, typed)) {
        if (base->starts_with("https://") && next->starts_with("http://")) fault("a redirect from https to http");
    }
    return true;
}

}  // namespace

std::vector<Target> address_targets() {
    const std::vector<std::string> words = {"https://", "http://", "ftp://", "://", "/", "//", "?", "#", "@", ":",
                                            ":443", "[::1]", "%2F", "\xc2\xa0", "\xe2\x80\x83", " ", "\t", ".",
                                            "localhost", "\xc3\xa9"};
    return {Target{"server_address", server_address, words, false, 1024}};
}

}  // namespace norvexia_fuzz
