#include <gtest/gtest.h>

#include "error/core_error.hpp"

namespace recorder_core {
namespace {

IoError not_found() { return IoError{std::make_error_code(std::errc::no_such_file_or_directory)}; }

TEST(CoreErrorTest, DisplayTexts) {
    const std::string enoent = not_found().text();
    struct Case {
        CoreError error;
        std::string display;
    };
    const std::vector<Case> cases = {
        {CoreError(SqliteError{5, "database is locked"}), "db: database is locked"},
        {CoreError(not_found()), "io: " + enoent},
        {CoreError(WavError{"no RIFF tag found"}), "audio: no RIFF tag found"},
        {CoreError(ApiError(ApiError::Unauthorized{})), "unauthorized: device token rejected"},
        {CoreError(PlatformError::state("segment už běží")), "segment už běží"},
        {CoreError(PlatformError(not_found())), "io: " + enoent},
        {CoreError::state("nic se nenahrává"), "nic se nenahrává"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(ApiErrorTest, DisplayTexts) {
    struct Case {
        ApiError error;
        std::string display;
    };
    const std::vector<Case> cases = {
        {ApiError(ApiError::Unauthorized{}), "unauthorized: device token rejected"},
        {ApiError(ApiError::PairingGone{}), "pairing expired or denied"},
        {ApiError(ApiError::Server{503, "Service Unavailable", false, 30}), "server error 503 (Service Unavailable)"},
        {ApiError(ApiError::Server{409, "client_id_conflict", true, std::nullopt}),
         "server error 409 (client_id_conflict)"},
        {ApiError(ApiError::Network{"error sending request for url (http://127.0.0.1:1/api/me)"}),
         "network: error sending request for url (http://127.0.0.1:1/api/me)"},
        {ApiError(ApiError::Decode{"error decoding response body"}),
         "unexpected response: error decoding response body"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(CoreErrorTest, CausesWalkDownToTheLibraryError) {
    EXPECT_EQ(CoreError::state("x").cause(), std::nullopt);
    EXPECT_EQ(CoreError(SqliteError{1, "no such table: x"}).cause(), "no such table: x");
    EXPECT_EQ(CoreError(PlatformError(not_found())).cause(), not_found().text());
    EXPECT_EQ(CoreError(ApiError(ApiError::Unauthorized{})).cause(), std::nullopt);
    EXPECT_EQ(ApiError(ApiError::PairingGone{}).cause(), std::nullopt);
    EXPECT_EQ(CoreError(ApiError(ApiError::Network{"builder error"})).cause(), "builder error");
}

TEST(CoreErrorTest, ConversionToPlatformError) {
    const PlatformError from_db = CoreError(SqliteError{5, "database is locked"}).to_platform();
    ASSERT_TRUE(from_db.is<StateText>());
    EXPECT_EQ(from_db.display(), "db: database is locked");

    const PlatformError from_wav = CoreError(WavError{"no RIFF tag found"}).to_platform();
    ASSERT_TRUE(from_wav.is<StateText>());
    EXPECT_EQ(from_wav.display(), "audio: no RIFF tag found");

    const PlatformError from_io = CoreError(not_found()).to_platform();
    ASSERT_TRUE(from_io.is<IoError>());
    EXPECT_EQ(from_io.get<IoError>()->code, not_found().code);

    const PlatformError inner = PlatformError::state("segment už běží");
    const PlatformError same = CoreError(inner).to_platform();
    ASSERT_TRUE(same.is<StateText>());
    EXPECT_EQ(same.display(), "segment už běží");
}

TEST(CoreErrorTest, DebugForms) {
    EXPECT_EQ(CoreError::state("x").debug(), "State(\"x\")");
    EXPECT_EQ(CoreError(PlatformError::state("x")).debug(), "Platform(State(\"x\"))");
    EXPECT_EQ(CoreError::state("x").debug(Alternate::Yes), "State(\n    \"x\",\n)");
    EXPECT_EQ(ApiError(ApiError::Server{503, "busy", false, 7}).debug(),
              "Server { status: 503, code: \"busy\", permanent: false, retry_after_s: Some(7) }");
    EXPECT_EQ(ApiError(ApiError::Decode{"a \"b\""}).debug(), "Decode(\"a \\\"b\\\"\")");
}

}  // namespace
}  // namespace recorder_core
