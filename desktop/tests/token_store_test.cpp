// The device token at rest: sealed under a per-user key, Base64 in the settings, read back after a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "queue/queue_db.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"
#include "token/device_token_store.hpp"
#include "token/sodium_token_protector.hpp"

namespace {

using norvexia_recorder_lib::token::read_device_token;
using norvexia_recorder_lib::token::SodiumTokenProtector;
using norvexia_recorder_lib::token::store_device_token;
using norvexia_recorder_lib::token::StoredToken;
using norvexia_recorder_lib::token::token_for_server;

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

struct TokenFixture {
    testsupport::TempDir dir;
    std::shared_ptr<recorder_core::queue::QueueDb> db = recorder_core::queue::QueueDb::open(dir / "q.sqlite3").value();
};

TEST(TokenStore, SealedBase64RoundTripsWithTheSameUsersKeyOnly) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg" / "app").value();
    ASSERT_TRUE(store_device_token(*t.db, *protector, "abc.DEF-123", "https://n.example").has_value());

    const auto stored = t.db->get_setting("device_token").value().value();
    EXPECT_EQ(stored.find("abc.DEF-123"), std::string::npos);
    EXPECT_EQ(stored.size() % 4, 0u);
    EXPECT_TRUE(norvexia_recorder_lib::token::from_base64(stored).has_value());
    EXPECT_EQ(mode_of(t.dir / "cfg" / "app" / "device-token.key"), 0600u);
    EXPECT_EQ(mode_of(t.dir / "cfg" / "app"), 0700u);

    EXPECT_EQ(stored.find("n.example"), std::string::npos);
    EXPECT_EQ(t.db->get_setting("server_url").value(), "https://n.example");

    auto again = SodiumTokenProtector::open(t.dir / "cfg" / "app").value();
    EXPECT_EQ(read_device_token(*t.db, *again), (StoredToken{"abc.DEF-123", "https://n.example"}));
    // Another key (another user, or a lost key file) cannot open it: the value is then taken as stored,
    // which the server will refuse.
    auto other = SodiumTokenProtector::open(t.dir / "other").value();
    EXPECT_EQ(read_device_token(*t.db, *other), (StoredToken{stored, std::nullopt}));
}

TEST(TokenStore, TokenAndAddressAreWrittenTogetherOrNotAtAll) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    ASSERT_TRUE(store_device_token(*t.db, *protector, "first", "https://a.example"));
    // The address cannot be written (a full disk, say): the new token must not land beside the old address.
    t.db->lock()
        ->execute("CREATE TRIGGER no_address BEFORE UPDATE ON settings WHEN NEW.key = 'server_url' "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                  {})
        .value();
    auto failed = store_device_token(*t.db, *protector, "second", "https://b.example");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "db: database or disk is full");
    EXPECT_EQ(t.db->get_setting("server_url").value(), "https://a.example");
    EXPECT_EQ(read_device_token(*t.db, *protector), (StoredToken{"first", "https://a.example"}));
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(t.db->set_setting("auto_mode", "ask"));
}

TEST(TokenStore, ATokenIsOnlyUsedForTheServerItWasStoredFor) {
    struct Case {
        std::optional<StoredToken> stored;
        const char* server_url;
        std::optional<std::string> used;
        bool warned;
    };
    const Case cases[] = {
        {StoredToken{"t", "https://a.example"}, "https://a.example", "t", false},
        {StoredToken{"t", "https://a.example"}, "https://a.example/", "t", false},
        {StoredToken{"t", "https://a.example"}, "https://b.example", std::nullopt, true},
        {StoredToken{"t", "https://a.example"}, "http://a.example", std::nullopt, true},
        // Stored before the address was kept with the token: it belongs to the stored server, as it did.
        {StoredToken{"t", std::nullopt}, "https://b.example", "t", false},
        {std::nullopt, "https://a.example", std::nullopt, false},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture logs;
        EXPECT_EQ(token_for_server(c.stored, c.server_url), c.used) << c.server_url;
        const auto warnings = logs.messages("norvexia_recorder_lib::token", spdlog::level::warn);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.server_url;
        if (c.warned) {
            EXPECT_EQ(warnings[0], std::string("device token patří k serveru https://a.example, ne k ") + c.server_url +
                                       " — nepoužiji ho, počítač bude třeba znovu spárovat");
            EXPECT_FALSE(logs.contains("\"t\""));
        }
    }
}

TEST(TokenStore, TokensSealedBeforeTheAddressWasKeptStillOpen) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    for (const std::string& plain : {std::string("tok-1"), std::string(R"({"device_token":"x"})"),
                                    std::string(R"({"server_url":1,"device_token":"x"})")}) {
        auto sealed = protector->protect(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
        t.db->set_setting("device_token", norvexia_recorder_lib::token::to_base64(sealed.value())).value();
        EXPECT_EQ(read_device_token(*t.db, *protector), (StoredToken{plain, std::nullopt})) << plain;
    }
}

TEST(TokenStore, StoredValuesThatAreNotSealed) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    struct Case {
        std::string stored;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"plain-token", "plain-token"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"QUJDRA==", "QUJDRA=="},  // Base64 that does not unseal
    };
    for (const auto& c : cases) {
        t.db->set_setting("device_token", c.stored).value();
        auto read = read_device_token(*t.db, *protector);
        EXPECT_EQ(read.has_value(), c.token.has_value()) << c.stored;
        if (read) {
            EXPECT_EQ(*read, (StoredToken{*c.token, std::nullopt})) << c.stored;
        }
    }
    t.db->delete_setting("device_token").value();
    EXPECT_EQ(read_device_token(*t.db, *protector), std::nullopt);
}

TEST(TokenStore, TamperedSealDoesNotOpen) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    const std::string token = "tok";
    auto sealed = protector->protect(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size())).value();
    sealed.back() ^= 1;
    EXPECT_FALSE(protector->unprotect(sealed).has_value());
    EXPECT_FALSE(protector->unprotect(std::span(sealed.data(), 10)).has_value());
}

// Files in a key folder other than the key itself (temporary files left behind would pile up).
std::vector<std::string> stray_files(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().filename() != "device-token.key") out.push_back(e.path().filename().string());
    }
    return out;
}

TEST(TokenStore, DamagedOrLooseKeyFile) {
    testsupport::TempDir dir;
    // A start cut short while making the key leaves an empty or short file: the program must still start,
    // with a new key, and say so.
    for (const std::string damaged : {"", "too short"}) {
        const auto folder = dir / ("damaged" + std::to_string(damaged.size()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "device-token.key") << damaged;
        testsupport::LogCapture logs;
        auto protector = SodiumTokenProtector::open(folder);
        ASSERT_TRUE(protector.has_value()) << protector.error();
        EXPECT_EQ(std::filesystem::file_size(folder / "device-token.key"), 32u);
        EXPECT_EQ(mode_of(folder / "device-token.key"), 0600u);
        EXPECT_TRUE(stray_files(folder).empty());
        const auto warnings = logs.messages("norvexia_recorder_lib::token", spdlog::level::warn);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "klíč device tokenu " + (folder / "device-token.key").string() +
                                   " je poškozený — vytvářím nový, počítač bude třeba znovu spárovat");
        // The new key is the one kept: a second start reads it back.
        auto again = SodiumTokenProtector::open(folder);
        ASSERT_TRUE(again.has_value());
        const std::vector<std::uint8_t> plain = {1, 2, 3};
        EXPECT_EQ((*again)->unprotect((*protector)->protect(plain).value()).value(), plain);
    }

    // Something that is not a file cannot be replaced: a clear error, and the folder is left as it was.
    std::filesystem::create_directories(dir / "odd" / "device-token.key");
    auto odd = SodiumTokenProtector::open(dir / "odd");
    ASSERT_FALSE(odd.has_value());
    EXPECT_TRUE(odd.error().starts_with("cannot replace the damaged token key: ")) << odd.error();
    EXPECT_TRUE(stray_files(dir / "odd").empty());

    std::filesystem::create_directories(dir / "loose");
    std::ofstream(dir / "loose" / "device-token.key") << std::string(32, 'k');
    ::chmod((dir / "loose" / "device-token.key").c_str(), 0644);
    EXPECT_TRUE(SodiumTokenProtector::open(dir / "loose").has_value());
    EXPECT_EQ(mode_of(dir / "loose" / "device-token.key"), 0600u);
}

// Starts racing for the first key all end up with the one key that was placed.
TEST(TokenStore, RacingFirstStartsShareOneKey) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        testsupport::TempDir dir;
        std::vector<std::shared_ptr<SodiumTokenProtector>> opened(4);
        std::vector<std::thread> starts;
        for (auto& slot : opened) {
            starts.emplace_back([&slot, &dir] { slot = SodiumTokenProtector::open(dir / "cfg").value_or(nullptr); });
        }
        for (auto& t : starts) t.join();
        const std::vector<std::uint8_t> plain = {7, 7, 7};
        ASSERT_TRUE(opened[0]);
        const auto sealed = opened[0]->protect(plain).value();
        for (const auto& p : opened) {
            ASSERT_TRUE(p);
            EXPECT_EQ(p->unprotect(sealed).value_or(std::vector<std::uint8_t>{}), plain);
        }
        EXPECT_TRUE(stray_files(dir / "cfg").empty());
    }
}

TEST(TokenStore, ConfigFolderFollowsXdg) {
    using norvexia_recorder_lib::token::app_config_folder;
    EXPECT_EQ(app_config_folder("/x/cfg", "/home/u"), std::filesystem::path("/x/cfg/cz.halvorsent.norvexia.recorder"));
    EXPECT_EQ(app_config_folder(nullptr, "/home/u"),
              std::filesystem::path("/home/u/.config/cz.halvorsent.norvexia.recorder"));
    EXPECT_EQ(app_config_folder("relative", "/home/u"),
              std::filesystem::path("/home/u/.config/cz.halvorsent.norvexia.recorder"));
    EXPECT_EQ(app_config_folder(nullptr, nullptr), std::nullopt);
}

TEST(TokenStore, WithoutTheKeyNoTokenIsReadOrStored) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    ASSERT_TRUE(store_device_token(*t.db, *protector, "tok", "https://a.example"));
    const norvexia_recorder_lib::token::UnavailableTokenProtector keyless("klíč device tokenu nelze otevřít: denied");
    testsupport::LogCapture logs;

    // The sealed value is not taken for a plain token: it would only be refused by the server.
    EXPECT_EQ(read_device_token(*t.db, keyless), std::nullopt);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::token", spdlog::level::warn),
              std::vector<std::string>{"čtení device tokenu selhalo: klíč device tokenu nelze otevřít: denied"});
    auto stored = store_device_token(*t.db, keyless, "new", "https://b.example");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "klíč device tokenu nelze otevřít: denied");
    EXPECT_EQ(read_device_token(*t.db, *protector), (StoredToken{"tok", "https://a.example"}));
}

TEST(TokenStore, UnreadableSettingIsAWarning) {
    TokenFixture t;
    auto protector = SodiumTokenProtector::open(t.dir / "cfg").value();
    t.db->lock()->execute("DROP TABLE settings", {}).value();
    testsupport::LogCapture logs;

    EXPECT_EQ(read_device_token(*t.db, *protector), std::nullopt);

    auto warnings = logs.messages("norvexia_recorder_lib::token", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("čtení device tokenu selhalo: db: ")) << warnings[0];
}

}  // namespace
