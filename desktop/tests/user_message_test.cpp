// Every Czech text that an error becomes when it is shown to the user.
#include <gtest/gtest.h>

#include <cerrno>

#include "errors/user_message.hpp"

namespace {

using recorder_core::ApiError;
using recorder_core::CoreError;
using recorder_core::IoError;
using recorder_core::PlatformError;
using norvexia_recorder_lib::errors::user_message;

ApiError server(std::uint16_t status, std::string code) {
    return ApiError(ApiError::Server{status, std::move(code), status < 500, std::nullopt});
}

struct TextCase {
    const char* name;
    CoreError error;
    std::string text;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class UserText : public testing::TestWithParam<TextCase> {};

TEST_P(UserText, IsTheCzechSentence) { EXPECT_EQ(user_message(GetParam().error), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UserText,
    testing::Values(
        TextCase{"db", CoreError(recorder_core::SqliteError{5, "database is locked"}),
                 "Chyba lokální databáze: database is locked"},
        TextCase{"io", CoreError(IoError::from_errno(ENOENT)), "Chyba přístupu k souborům: No such file or directory"},
        TextCase{"audio", CoreError(recorder_core::WavError{"bad header"}), "Chyba zvukového souboru: bad header"},
        TextCase{"state", CoreError::state("nahrávání už běží (abc)"), "nahrávání už běží (abc)"},
        TextCase{"platform_state", CoreError(PlatformError::state("mikrofon nelze spustit: x")),
                 "mikrofon nelze spustit: x"},
        TextCase{"platform_io", CoreError(PlatformError(IoError::from_errno(EACCES))),
                 "Chyba přístupu k souborům: Permission denied"},
        TextCase{"api_unauthorized", CoreError(ApiError(ApiError::Unauthorized{})),
                 "Zařízení není spárováno — spáruj ho znovu."},
        TextCase{"api_pairing_gone", CoreError(ApiError(ApiError::PairingGone{})),
                 "Párovací kód vypršel nebo byl zamítnut."},
        TextCase{"api_404_ignores_code", CoreError(server(404, "nope")),
                 "Server na této adrese Norvexia API nenabízí — zkontroluj adresu."},
        TextCase{"api_429_ignores_code", CoreError(server(429, "slow down")),
                 "Příliš mnoho pokusů o párování — zkus to znovu za minutu."},
        TextCase{"api_499_unknown", CoreError(server(499, "unknown")), "Server odpověděl chybou 499 (unknown)."},
        TextCase{"api_503", CoreError(server(503, "Service Unavailable")),
                 "Server odpověděl chybou 503 (Service Unavailable)."},
        TextCase{"api_network_send", CoreError(ApiError(ApiError::Network{"error sending request for url (x)"})),
                 "Server není dostupný — zkontroluj adresu a připojení."},
        TextCase{"api_network_builder", CoreError(ApiError(ApiError::Network{"builder error"})),
                 "Server není dostupný — zkontroluj adresu a připojení."},
        TextCase{"api_decode", CoreError(ApiError(ApiError::Decode{"error decoding response body"})),
                 "Neočekávaná odpověď serveru: error decoding response body"},
        TextCase{"api_io", CoreError(ApiError(IoError::from_errno(ENOENT))),
                 "Chyba práce se souborem: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
