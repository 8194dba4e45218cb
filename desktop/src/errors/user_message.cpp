#include "errors/user_message.hpp"

#include <fmt/format.h>

#include "util/overloaded.hpp"

namespace norvexia_recorder_lib::errors {

using recorder_core::ApiError;
using recorder_core::Overloaded;

std::string user_message(recorder_core::CoreError error) {
    return std::visit(
        Overloaded{
            [](const recorder_core::SqliteError& e) { return fmt::format("Chyba lokální databáze: {}", e.message); },
            [](const recorder_core::IoError& e) { return fmt::format("Chyba přístupu k souborům: {}", e.text()); },
            [](const recorder_core::WavError& e) { return fmt::format("Chyba zvukového souboru: {}", e.message); },
            [](const ApiError& e) { return api_user_message(e); },
            [](const recorder_core::PlatformError& e) {
                if (auto* io = e.get<recorder_core::IoError>()) {
                    return fmt::format("Chyba přístupu k souborům: {}", io->text());
                }
                return e.get<recorder_core::StateText>()->text;
            },
            [](const recorder_core::StateText& s) { return s.text; },
        },
        error.kind());
}

std::string api_user_message(ApiError error) {
    return std::visit(
        Overloaded{
            [](const ApiError::Unauthorized&) { return std::string("Zařízení není spárováno — spáruj ho znovu."); },
            [](const ApiError::PairingGone&) { return std::string("Párovací kód vypršel nebo byl zamítnut."); },
            [](const ApiError::Server& s) {
                if (s.status == 404) {
                    return std::string("Server na této adrese Norvexia API nenabízí — zkontroluj adresu.");
                }
                if (s.status == 429) {
                    return std::string("Příliš mnoho pokusů o párování — zkus to znovu za minutu.");
                }
                return fmt::format("Server odpověděl chybou {} ({}).", s.status, s.code);
            },
            [](const ApiError::Network&) {
                return std::string("Server není dostupný — zkontroluj adresu a připojení.");
            },
            [](const ApiError::Decode& d) { return fmt::format("Neočekávaná odpověď serveru: {}", d.text); },
            [](const recorder_core::IoError& e) { return fmt::format("Chyba práce se souborem: {}", e.text()); },
        },
        error.kind());
}

}  // namespace norvexia_recorder_lib::errors
