#include "error/core_error.hpp"

#include <fmt/format.h>

#include "error/debug_text.hpp"
#include "util/overloaded.hpp"

namespace recorder_core {

namespace {

std::string io_debug(const IoError& e) {
    return fmt::format("Os {{ code: {}, message: {} }}", e.code.value(), detail::quoted(e.text()));
}

}  // namespace

std::string PlatformError::display() const {
    return std::visit(Overloaded{
                          [](const StateText& s) { return s.text; },
                          [](const IoError& e) { return fmt::format("io: {}", e.text()); },
                      },
                      kind_);
}

std::string PlatformError::debug(Alternate alternate) const {
    const bool alt = alternate == Alternate::Yes;
    return std::visit(Overloaded{
                          [alt](const StateText& s) { return detail::debug_tuple("State", detail::quoted(s.text), alt); },
                          [alt](const IoError& e) { return detail::debug_tuple("Io", io_debug(e), alt); },
                      },
                      kind_);
}

std::optional<std::string> PlatformError::cause() const {
    if (auto* e = get<IoError>()) return e->text();
    return std::nullopt;
}

std::string CoreError::display() const {
    return std::visit(Overloaded{
                          [](const SqliteError& e) { return fmt::format("db: {}", e.message); },
                          [](const IoError& e) { return fmt::format("io: {}", e.text()); },
                          [](const WavError& e) { return fmt::format("audio: {}", e.message); },
                          [](const ApiError& e) { return e.display(); },
                          [](const PlatformError& e) { return e.display(); },
                          [](const StateText& s) { return s.text; },
                      },
                      kind_);
}

std::string CoreError::debug(Alternate alternate) const {
    const bool alt = alternate == Alternate::Yes;
    return std::visit(
        Overloaded{
            [alt](const SqliteError& e) {
                return detail::debug_tuple(
                    "Db", fmt::format("SqliteFailure {{ code: {}, message: {} }}", e.code, detail::quoted(e.message)),
                    alt);
            },
            [alt](const IoError& e) { return detail::debug_tuple("Io", io_debug(e), alt); },
            [alt](const WavError& e) { return detail::debug_tuple("Audio", detail::quoted(e.message), alt); },
            [alt, alternate](const ApiError& e) { return detail::debug_tuple("Api", e.debug(alternate), alt); },
            [alt, alternate](const PlatformError& e) {
                return detail::debug_tuple("Platform", e.debug(alternate), alt);
            },
            [alt](const StateText& s) { return detail::debug_tuple("State", detail::quoted(s.text), alt); },
        },
        kind_);
}

std::optional<std::string> CoreError::cause() const {
    return std::visit(Overloaded{
                          [](const SqliteError& e) -> std::optional<std::string> { return e.message; },
                          [](const IoError& e) -> std::optional<std::string> { return e.text(); },
                          [](const WavError& e) -> std::optional<std::string> { return e.message; },
                          [](const ApiError& e) { return e.cause(); },
                          [](const PlatformError& e) { return e.cause(); },
                          [](const StateText&) -> std::optional<std::string> { return std::nullopt; },
                      },
                      kind_);
}

PlatformError CoreError::to_platform() const {
    if (auto* e = get<IoError>()) return PlatformError(*e);
    if (auto* p = get<PlatformError>()) return *p;
    return PlatformError::state(display());
}

}  // namespace recorder_core
