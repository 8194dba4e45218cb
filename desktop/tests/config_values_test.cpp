#include <gtest/gtest.h>

#include "config/access_table.hpp"
#include "config/app_context.hpp"

namespace cfg = norvexia_recorder_lib::config;

TEST(AppConfig, IdentityAndPackage) {
    auto context = cfg::generate_context({}).value();
    EXPECT_EQ(context.config.product_name, "Norvexia Recorder");
    EXPECT_EQ(context.config.identifier, "cz.halvorsent.norvexia.recorder");
    EXPECT_EQ(context.package.name, "Norvexia Recorder");
    EXPECT_EQ(context.package.package_name, "norvexia-recorder");
    EXPECT_EQ(context.package.version_text, "0.1.5");
    EXPECT_EQ(context.package.version.major, 0u);
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.patch, 5u);
    EXPECT_TRUE(context.config.global_script_interface);
    ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
    EXPECT_TRUE(context.config.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(context.config.updater.endpoints[0].ends_with("/latest.json"));
}

TEST(AppConfig, MainWindowRecord) {
    auto config = cfg::app_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Norvexia Recorder");
    EXPECT_EQ(w.width, 420);
    EXPECT_EQ(w.height, 620);
    EXPECT_EQ(w.min_width, 380);
    EXPECT_EQ(w.min_height, 480);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
}

TEST(AppConfig, ContentSecurityPolicyText) {
    auto policy = cfg::app_config().content_security_policy;
    EXPECT_EQ(policy,
              "default-src 'self'; img-src 'self' data:; media-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'");
    EXPECT_EQ(policy.size(), 117u);
}

TEST(AppConfig, SemverParsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (auto c : {Case{"0.1.5", true}, Case{"10.20.30", true}, Case{"0.1", false}, Case{"0.1.5-beta", false},
                   Case{"0..5", false}, Case{"a.b.c", false}, Case{"", false}, Case{"1.2.3.", false}}) {
        cfg::SemVer v;
        EXPECT_EQ(cfg::parse_semver(c.text, v), c.ok) << c.text;
    }
}

TEST(WindowIcon, DarkRoundedSquareWithRingAndRedDisc) {
    auto icon = cfg::draw_window_icon();
    auto px = [&](int x, int y) {
        const auto* p = &icon[static_cast<std::size_t>((y * cfg::kIconSize + x) * 4)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    using Px = std::array<int, 4>;
    EXPECT_EQ(px(0, 0), (Px{0, 0, 0, 0}));      // corners are transparent
    EXPECT_EQ(px(31, 31), (Px{0, 0, 0, 0}));
    EXPECT_EQ(px(16, 1), (Px{24, 29, 36, 255}));  // edge middle: the square
    EXPECT_EQ(px(16, 16), (Px{229, 72, 77, 255}));  // centre: the disc
    EXPECT_EQ(px(3, 16), (Px{24, 29, 36, 255}));
    // A grey ring between the disc and the edge.
    bool ring = false;
    for (int x = 16; x < 32; ++x) {
        auto p = px(x, 16);
        if (p[0] == p[1] && p[1] == p[2] && p[0] > 100) ring = true;
    }
    EXPECT_TRUE(ring);
}

TEST(AccessTable, ShapeOfTheGrants) {
    auto table = cfg::build_access_table();
    EXPECT_EQ(table.allowed.size(), 118u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_FALSE(table.check_app_commands);
    for (const auto& [id, grants] : table.allowed) {
        ASSERT_EQ(grants.size(), 1u) << id;
        EXPECT_EQ(grants[0].origin.kind, cfg::Origin::Kind::Local) << id;
        EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"ask", "main"})) << id;
        EXPECT_TRUE(grants[0].webviews.empty()) << id;
        EXPECT_FALSE(grants[0].scope_key.has_value()) << id;
    }
    ASSERT_EQ(table.plugin_scopes.size(), 1u);
    EXPECT_EQ(table.plugin_scopes.begin()->first, "opener");
}

TEST(AccessTable, WhoMayCallWhat) {
    auto table = cfg::build_access_table();
    struct Case {
        const char* command;
        const char* window;
        bool local;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|listen", "ask", true, true},
        {"plugin:window|hide", "main", true, true},
        {"plugin:window|set_focus", "ask", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:window|show", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|start_dragging", "ask", true, false},
        {"plugin:window|unminimize", "main", true, false},
        {"plugin:updater|check", "main", true, true},
        {"plugin:updater|download", "main", true, false},
        {"plugin:updater|install", "main", true, false},
        {"plugin:updater|download_and_install", "main", true, false},
        {"plugin:opener|open_url", "main", true, true},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:shell|open", "main", true, true},
        {"plugin:shell|execute", "main", true, false},
        {"plugin:shell|spawn", "main", true, false},
        {"plugin:app|version", "ask", true, true},
        {"plugin:app|app_show", "main", true, false},
        {"plugin:webview|webview_close", "main", true, false},
        // Another window gets nothing, not even listen.
        {"plugin:event|listen", "settings", true, false},
        {"plugin:event|listen", "mainx", true, false},
        {"plugin:event|listen", "", true, false},
        // A remote page gets nothing in any window.
        {"plugin:event|listen", "main", false, false},
        {"plugin:app|version", "ask", false, false},
        // Not a command at all.
        {"plugin:event|", "main", true, false},
        {"get_state", "main", true, false},
    };
    for (const auto& c : cases) {
        cfg::CallSite site{c.window, "", c.local, c.local ? "" : "https://example.org/"};
        EXPECT_EQ(cfg::plugin_call_allowed(table, c.command, site), c.allowed) << c.command << " from " << c.window;
    }
}

TEST(AccessTable, ExplicitDenialWinsOverGrant) {
    auto table = cfg::build_access_table();
    cfg::CallSite site{"main", "", true, ""};
    ASSERT_TRUE(cfg::plugin_call_allowed(table, "plugin:window|hide", site));
    table.denied["plugin:window|hide"].push_back(table.allowed["plugin:window|hide"][0]);
    EXPECT_FALSE(cfg::plugin_call_allowed(table, "plugin:window|hide", site));
}

TEST(AccessTable, OpenerScope) {
    auto table = cfg::build_access_table();
    struct Case {
        const char* url;
        bool allowed;
    };
    for (auto c : {Case{"mailto:someone@example.org", true}, Case{"tel:+420123456789", true},
                   Case{"http://example.org/x", true}, Case{"https://example.org/zapis/1", true},
                   Case{"file:///etc/passwd", false}, Case{"ftp://example.org/", false},
                   Case{"javascript:alert(1)", false}, Case{"norvexia://localhost/index.html", false},
                   Case{"HTTPS://example.org/", false}, Case{"https:/x", false}, Case{"", false}}) {
        EXPECT_EQ(cfg::opener_url_allowed(table, c.url), c.allowed) << c.url;
    }
}

TEST(AccessTable, GlobPatterns) {
    EXPECT_TRUE(cfg::glob_match("main", "main"));
    EXPECT_FALSE(cfg::glob_match("main", "main2"));
    EXPECT_TRUE(cfg::glob_match("ma*", "main"));
    EXPECT_TRUE(cfg::glob_match("*", ""));
    EXPECT_TRUE(cfg::glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(cfg::glob_match("a*b*c", "axxbyy"));
}
