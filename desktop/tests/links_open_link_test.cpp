#include <gtest/gtest.h>

#include "links/open_link.hpp"
#include "tray_fakes.hpp"

namespace links = norvexia_recorder_lib::links;

namespace {

struct Case {
    const char* address;
    bool opened;
};

TEST(OpenLink, OnlyLowerCaseWebPrefixesReachTheOpener) {
    const Case cases[] = {
        {"https://notes.example.test", true},
        {"http://127.0.0.1:8080/m/1", true},
        {"http://", true},
        {"https://", true},
        {"HTTPS://notes.example.test", false},
        {"Http://notes.example.test", false},
        {"ftp://notes.example.test", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"notes.example.test", false},
        {" https://notes.example.test", false},
        {"https:/notes.example.test", false},
        {"", false},
    };
    for (const auto& c : cases) {
        tray_fakes::FakeOpener opener;
        auto result = links::open_link(opener, c.address);
        EXPECT_EQ(result.has_value(), c.opened) << c.address;
        if (c.opened) {
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened[0], c.address);
        } else {
            EXPECT_TRUE(opener.opened.empty()) << c.address;
            EXPECT_EQ(result.error(), "Neplatná adresa.");
        }
    }
}

TEST(OpenLink, TheOpenersErrorIsWrappedInTheUserText) {
    tray_fakes::FakeOpener opener;
    opener.error = "xdg-open: No such file or directory";
    auto result = links::open_link(opener, "https://notes.example.test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Odkaz se nepodařilo otevřít: xdg-open: No such file or directory");
}

}  // namespace
