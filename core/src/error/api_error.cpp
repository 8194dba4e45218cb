#include "error/api_error.hpp"

#include <fmt/format.h>

#include "error/debug_text.hpp"
#include "util/overloaded.hpp"

namespace recorder_core {

std::string ApiError::display() const {
    return std::visit(
        Overloaded{
            [](const Unauthorized&) { return std::string("unauthorized: device token rejected"); },
            [](const PairingGone&) { return std::string("pairing expired or denied"); },
            [](const Server& s) { return fmt::format("server error {} ({})", s.status, s.code); },
            [](const Network& n) { return fmt::format("network: {}", n.description); },
            [](const Decode& d) { return fmt::format("unexpected response: {}", d.text); },
            [](const IoError& e) { return fmt::format("io: {}", e.text()); },
        },
        kind_);
}

std::string ApiError::debug(Alternate alternate) const {
    const bool alt = alternate == Alternate::Yes;
    return std::visit(
        Overloaded{
            [](const Unauthorized&) { return std::string("Unauthorized"); },
            [](const PairingGone&) { return std::string("PairingGone"); },
            [alt](const Server& s) {
                const std::string retry =
                    s.retry_after_s ? fmt::format("Some({})", *s.retry_after_s) : std::string("None");
                if (!alt) {
                    return fmt::format("Server {{ status: {}, code: {}, permanent: {}, retry_after_s: {} }}",
                                       s.status, detail::quoted(s.code), s.permanent, retry);
                }
                return fmt::format(
                    "Server {{\n    status: {},\n    code: {},\n    permanent: {},\n    retry_after_s: {},\n}}",
                    s.status, detail::quoted(s.code), s.permanent, retry);
            },
            [alt](const Network& n) { return detail::debug_tuple("Network", detail::quoted(n.description), alt); },
            [alt](const Decode& d) { return detail::debug_tuple("Decode", detail::quoted(d.text), alt); },
            [alt](const IoError& e) {
                return detail::debug_tuple(
                    "Io", fmt::format("Os {{ code: {}, message: {} }}", e.code.value(), detail::quoted(e.text())),
                    alt);
            },
        },
        kind_);
}

std::optional<std::string> ApiError::cause() const {
    if (auto* n = get<Network>()) return n->cause.empty() ? n->description : n->cause;
    if (auto* e = get<IoError>()) return e->text();
    return std::nullopt;
}

}  // namespace recorder_core
