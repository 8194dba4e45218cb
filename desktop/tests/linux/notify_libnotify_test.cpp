#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <pango/pango.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "linux/libnotify_notifier.hpp"
#include "notify/notify.hpp"
#include "testsupport/log_capture.hpp"
#include "tray_test_desktop.hpp"

using norvexia_recorder_lib::linux::LibnotifyNotifier;
using tray_test::TestDesktop;
using ::testing::HasSubstr;

namespace {

std::string run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                      &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    return text;
}

// What the daemon put on screen for each notification it has shown, as plain text: its own markup format
// applied to what it received, with the markup then taken away as the screen does.
std::vector<std::string> shown_texts() {
    run({"dunstctl", "close-all"});
    std::vector<std::string> texts;
    for (int attempt = 0; attempt < 100 && texts.empty(); ++attempt) {
        const auto history = nlohmann::json::parse(run({"dunstctl", "history"}), nullptr, false);
        if (history.is_discarded()) continue;
        for (const auto& n : history["data"][0]) {
            const std::string markup = n["message"]["data"].get<std::string>();
            gchar* plain = nullptr;
            if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &plain, nullptr, nullptr)) {
                texts.push_back("(not valid markup) " + markup);
                continue;
            }
            texts.emplace_back(plain);
            g_free(plain);
        }
        if (texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return texts;
}

TEST(LibnotifyNotifier, ShowsServerTextExactlyAsGiven) {
    auto& desktop = TestDesktop::get();
    const auto config = desktop.root() / "dunstrc";
    std::ofstream(config) << "[global]\nmarkup = full\nformat = \"<b>%s</b>\\n%b\"\n";
    auto dunst = desktop.start_service({"dunst", "-config", config.string()}, "org.freedesktop.Notifications");
    ASSERT_TRUE(dunst.has_value()) << dunst.error();

    LibnotifyNotifier notifier("Norvexia Recorder");
    // A meeting title from the server that looks like markup must not format or hide anything.
    const std::string title = "Zápis ze schůzky je hotový";
    const std::string body = "Porada <b>týmu</b> & <i>spol.</i> <span size=\"1\">skryté</span>\n"
                             "https://notes.example.test/m/1?a=1&b=2";
    auto shown = notifier.show(title, body);
    ASSERT_TRUE(shown.has_value()) << shown.error();

    const auto texts = shown_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], title + "\n" + body);
}

// The event sink shows notifications from the recording actions and the uploader at the same time.
TEST(LibnotifyNotifier, ShowsFromSeveralThreadsAtOnce) {
    auto& desktop = TestDesktop::get();
    const auto config = desktop.root() / "dunstrc";
    std::ofstream(config) << "[global]\nmarkup = full\nformat = \"%b\"\n";
    auto dunst = desktop.start_service({"dunst", "-config", config.string()}, "org.freedesktop.Notifications");
    ASSERT_TRUE(dunst.has_value()) << dunst.error();

    LibnotifyNotifier notifier("Norvexia Recorder");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                if (!notifier.show("Norvexia Recorder", "zpráva " + std::to_string(t * 10 + i))) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    std::vector<std::string> texts;
    for (int i = 0; i < 100 && texts.size() < 20; ++i) texts = shown_texts();
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 5; ++i) expected.push_back("zpráva " + std::to_string(t * 10 + i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
}

TEST(LibnotifyNotifier, WithoutADaemonTheFailureIsAWarning) {
    TestDesktop::get();  // a bus on which nothing serves notifications
    testsupport::LogCapture logs;
    LibnotifyNotifier notifier("Norvexia Recorder");
    auto shown = notifier.show("Nahrávku se nepodařilo odeslat", "server error 500");
    ASSERT_FALSE(shown.has_value());
    EXPECT_THAT(shown.error(), HasSubstr("org.freedesktop.Notifications"));

    norvexia_recorder_lib::notify::notify(notifier, "Nahrávku se nepodařilo odeslat", "server error 500");
    const auto warnings = logs.messages("norvexia_recorder_lib::events", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "notifikaci nelze zobrazit: " + shown.error());
}

}  // namespace
