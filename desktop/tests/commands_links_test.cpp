#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"

namespace {

using namespace command_fixture;

TEST(LinksCommands, OnlyWebAddressesReachTheOpenerUnchanged) {
    CommandFixture f;
    auto opener = install_opener(f);
    struct Case {
        const char* url;
        bool opened;
    };
    for (auto c : {Case{"https://notes.example/m/1?a=b&c", true}, Case{"http://", true}, Case{"https://", true},
                   Case{"HTTPS://notes.example", false}, Case{" https://notes.example", false},
                   Case{"mailto:eva@example.test", false}, Case{"file:///etc/passwd", false}, Case{"", false},
                   Case{"ms-settings:sound", false}}) {
        auto reply = f.call("open_web", {{"url", c.url}});
        if (c.opened) {
            EXPECT_EQ(reply.text, "null") << c.url;
        } else {
            EXPECT_EQ(reply.error(), "Neplatná adresa.") << c.url;
        }
    }
    EXPECT_EQ(opener->all(), (std::vector<std::string>{"https://notes.example/m/1?a=b&c", "http://", "https://"}));

    opener->failure = "xdg-open skončil kódem 4";
    EXPECT_EQ(f.call("open_web", {{"url", "https://notes.example"}}).error(),
              "Odkaz se nepodařilo otevřít: xdg-open skončil kódem 4");
}

TEST(LinksCommands, TheLogFolderIsCreatedWhenMissingAndOpenedEachTime) {
    CommandFixture f;
    auto opener = install_opener(f);
    const auto logs = f.app.dir / "logs";
    ASSERT_FALSE(std::filesystem::exists(logs));
    EXPECT_EQ(f.call("open_logs").text, "null");
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_EQ(f.call("open_logs").text, "null");
    EXPECT_EQ(opener->all(), (std::vector<std::string>{logs.string(), logs.string()}));

    opener->failure = "žádný správce souborů";
    EXPECT_EQ(f.call("open_logs").error(), "Adresář s logy nelze otevřít: žádný správce souborů");
}

TEST(LinksCommands, ALogFolderThatCannotBeMadeIsSaidSo) {
    CommandFixture f;
    auto opener = install_opener(f);
    std::ofstream(f.app.dir / "logs") << "a file where the folder belongs";
    auto reply = f.call("open_logs");
    EXPECT_TRUE(reply.error().starts_with("Adresář s logy nelze vytvořit: ")) << reply;
    EXPECT_TRUE(opener->all().empty());
}

}  // namespace
