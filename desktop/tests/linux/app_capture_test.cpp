#include <gtest/gtest.h>

#include "program_user.hpp"
#include "queue/queue_db.hpp"
#include "support/ogg_file.hpp"
#include "support/sound_clients.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/pulse_daemon.hpp"
#include "testsupport/queue_seed.hpp"
#include "tray_panel.hpp"
#include "tray_test_desktop.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

// The median level of a tone per 100 ms block over a stretch of a decoded channel (seconds from the start).
double level(const std::vector<float>& channel, double from_s, double to_s, double frequency) {
    std::vector<double> levels;
    const auto from = static_cast<std::size_t>(from_s * 48000);
    const auto to = std::min(channel.size(), static_cast<std::size_t>(to_s * 48000));
    for (std::size_t at = from; at + 4800 <= to; at += 4800) {
        levels.push_back(audio_test::tone_level(std::span<const float>(channel).subspan(at, 4800), frequency));
    }
    if (levels.empty()) return 0.0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The real program on a private PulseAudio daemon (started by each test when it wants it), its tray on the
// test desktop's panel: the microphone hears 1 kHz, the system plays 440 Hz.
class AppCaptureTest : public testing::Test {
protected:
    void play_meeting() {
        microphone = std::make_unique<testsupport::ChildProcess>(daemon.play(tone(1000.0), "micfeed"));
        system = std::make_unique<testsupport::ChildProcess>(daemon.play(tone(440.0), "speakers"));
    }

    // The recording with that id, decoded: Ogg/Opus at 48 kHz, past the fade-in of its first and its last
    // segment the microphone on the left and the system sound on the right. Opus's joint stereo leaves a
    // trace of each channel in the other some 30 dB under the tone.
    void expect_both_channels(const std::string& rec_id) {
        const auto row = *user.queue()->get_recording(rec_id).value();
        ASSERT_TRUE(row.file_path.has_value());
        auto decoded = audio_test::decode(*row.file_path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->channels, 2);
        const double end = decoded->seconds();
        ASSERT_GT(end, 5.0);
        for (auto [from, to] : {std::pair{0.5, 2.5}, std::pair{end - 2.0, end - 0.3}}) {
            EXPECT_GT(level(decoded->left, from, to, 1000.0), 0.25) << from;
            EXPECT_LT(level(decoded->left, from, to, 440.0), 0.05) << from;
            EXPECT_GT(level(decoded->right, from, to, 440.0), 0.25) << from;
            EXPECT_LT(level(decoded->right, from, to, 1000.0), 0.05) << from;
        }
    }

    std::filesystem::path tone(double frequency) {
        const auto wav = daemon.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!std::filesystem::exists(wav)) testsupport::write_tone_wav(wav, frequency, 120.0, 48000, 2);
        return wav;
    }

    // Starts the program on the test desktop's session bus with the daemon's address as its sound server,
    // whether or not the daemon runs yet, and waits until its capture layer is up: with Ogg/Opus segments, not
    // the placeholder's path, which also shows "Nahrávání není k dispozici". `ready` says whether it came up.
    auto start_recorder(bool& ready) {
        user.set("DBUS_SESSION_BUS_ADDRESS", tray_test::TestDesktop::get().bus_address());
        user.set("PULSE_SERVER", daemon.server());
        auto app = user.start("app");
        ready = user.wait_for_log("Linux capture vrstva připravena (Ogg/Opus, PulseAudio sink monitor)", 60s);
        EXPECT_TRUE(ready) << user.log();
        EXPECT_TRUE(user.logged("capture vrstva: segmenty .ogg"));
        EXPECT_FALSE(user.logged("capture vrstvu nelze inicializovat"));
        return app;
    }

    // Clicks the tray menu entry with that label, once the panel shows it.
    bool click_tray(const std::string& label) {
        std::string service, path;
        if (!ps::wait_until(
                [&] {
                    std::tie(service, path) = tray_test::registered_item();
                    return !service.empty();
                },
                60s)) {
            return false;
        }
        const std::string menu = tray_test::string_property(service, path, "Menu");
        int id = -1;
        if (!ps::wait_until(
                [&] {
                    const auto entries = tray_test::layout(service, menu);
                    const auto* entry = tray_test::by_label(entries, label);
                    if (entry) id = entry->id;
                    return entry != nullptr;
                },
                30s)) {
            return false;
        }
        tray_test::click(service, menu, id);
        return true;
    }

    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
    testsupport::HttpServer server;
    testsupport::PulseDaemon daemon{testsupport::PulseDaemon::Start::Later};
    std::unique_ptr<testsupport::ChildProcess> microphone;
    std::unique_ptr<testsupport::ChildProcess> system;
};

TEST_F(AppCaptureTest, ARecordingFromTheTrayCarriesBothChannelsSurvivesTheSoundServerAndIsUploaded) {
    auto& desktop = tray_test::TestDesktop::get();
    auto watcher = desktop.start_service({"status-notifier-watcher"}, "org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    auto dunst = desktop.start_notification_daemon();
    ASSERT_TRUE(dunst.has_value()) << dunst.error();
    testsupport::script_publishing_server(server);
    {
        const auto paired = user.pair(*user.queue(), server.base_url());
        ASSERT_TRUE(paired.has_value()) << paired.error();
    }
    daemon.start();
    play_meeting();
    bool ready = false;
    auto app = start_recorder(ready);
    ASSERT_TRUE(ready);

    ASSERT_TRUE(click_tray("Nahrát teď")) << user.log();
    ASSERT_TRUE(user.wait_for_log("(mikrofon mic, zvuk systému speakers, režim PulseAudio sink monitor)", 60s))
        << user.log();
    const std::string rec_id = user.wait_for_started_recording(60s);
    ASSERT_FALSE(rec_id.empty()) << user.log();
    std::this_thread::sleep_for(3s);

    // The sound server goes away: the segment ends, and the watchdog keeps trying until the server is back.
    daemon.kill_now();
    ASSERT_TRUE(user.wait_for_log("nahrávací vrstva ztratila otevřený segment — pokračuji novým", 60s)) << user.log();
    ASSERT_TRUE(
        user.wait_for_log("nelze pokračovat v nahrávání (CaptureLost): Mikrofon nelze otevřít: PulseAudio: ", 60s))
        << user.log();
    daemon.restart();
    play_meeting();
    ASSERT_TRUE(user.wait_for_log("nahrávání po probuzení pokračuje", 60s)) << user.log();
    // The user hears of the return; by then any notice the start gave has reached the daemon too, and none
    // says that recording is unavailable.
    std::vector<tray_test::ShownNotification> shown;
    ASSERT_TRUE(ps::wait_until(
        [&] {
            shown = tray_test::close_and_list_notifications();
            return std::any_of(shown.begin(), shown.end(),
                               [](const auto& n) { return n.body == "Mikrofon je zpátky, nahrávám."; });
        },
        30s))
        << user.log();
    for (const auto& n : shown) EXPECT_NE(n.summary, "Nahrávání není k dispozici") << n.body;
    std::this_thread::sleep_for(3s);

    ASSERT_TRUE(click_tray("Zastavit nahrávání")) << user.log();
    ASSERT_TRUE(user.wait_for_log("nahrávání " + rec_id + " zastaveno, ve frontě", 60s)) << user.log();
    auto db = user.queue();
    ASSERT_TRUE(ps::wait_until([&] { return db->get_recording(rec_id).value()->state == "published"; }, 60s))
        << user.log();
    EXPECT_EQ(server.requests("POST", "/api/recordings").size(), 1u);
    expect_both_channels(rec_id);

    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

// Started at log-in before the desktop's sound server accepts clients: the program comes up all the same,
// records the real sound once the server is there, and again after the server went away and came back
// between two recordings; its microphone-use watcher finds the server each time.
TEST_F(AppCaptureTest, ASoundServerThatComesUpAfterTheProgramIsRecordedFromAndFoundAgainAfterItCameBack) {
    auto& desktop = tray_test::TestDesktop::get();
    auto watcher = desktop.start_service({"status-notifier-watcher"}, "org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    bool ready = false;
    auto app = start_recorder(ready);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(user.logged("zvukový server zatím není dostupný (PulseAudio: "));

    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Nothing answers: the start fails the way a start fails when the microphone cannot be opened.
        ASSERT_TRUE(click_tray("Nahrát teď")) << user.log();
        ASSERT_TRUE(user.wait_for_log("tray start/stop: Mikrofon nelze otevřít: PulseAudio: ", 60s, round)) << user.log();

        std::this_thread::sleep_for(3s);
        daemon.start();
        play_meeting();
        // A browser on the microphone: the watcher finds the server and tells detection of the meeting.
        const auto browser = sound_clients::recorder(daemon, "chrome");
        ASSERT_TRUE(user.wait_for_log("detekce: schůzka bez titulku (MicOnly)", 90s, round)) << user.log();

        ASSERT_TRUE(click_tray("Nahrát teď")) << user.log();
        const std::string rec_id = user.wait_for_started_recording(60s, round);
        ASSERT_FALSE(rec_id.empty()) << user.log();
        ASSERT_TRUE(user.wait_for_log("(mikrofon mic, zvuk systému speakers, režim PulseAudio sink monitor)", 60s, round))
            << user.log();
        std::this_thread::sleep_for(6s);
        ASSERT_TRUE(click_tray("Zastavit nahrávání")) << user.log();
        ASSERT_TRUE(user.wait_for_log("nahrávání " + rec_id + " zastaveno, ve frontě", 60s)) << user.log();
        expect_both_channels(rec_id);

        // The server goes away between two recordings; with it the browser's stream, and so the meeting.
        daemon.kill_now();
        ASSERT_TRUE(user.wait_for_log("detekce: schůzka skončila", 90s, round)) << user.log();
    }
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

}  // namespace
