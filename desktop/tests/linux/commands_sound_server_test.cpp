// The test recording and the permission checklist on this system's own capture platform, over a private
// PulseAudio daemon: the microphone hears what plays into "micfeed", the system sound is the default sink.
#include <gtest/gtest.h>

#include "../command_fixture.hpp"
#include "linux/linux_capture_platform.hpp"
#include "support/ogg_file.hpp"
#include "testsupport/pulse_daemon.hpp"

namespace {

using namespace command_fixture;
namespace fs = std::filesystem;

class SoundServerCommands : public testing::Test {
protected:
    SoundServerCommands() {
        daemon.use_here();
        f.state().capture_platform = recorder_capture_windows::linux::linux_capture_platform();
    }

    testsupport::ChildProcess play(double frequency, const std::string& sink) {
        const auto wav = daemon.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
        if (!fs::exists(wav)) testsupport::write_tone_wav(wav, frequency, 60.0, 48000, 2);
        return daemon.play(wav, sink);
    }

    testsupport::PulseDaemon daemon;
    CommandFixture f;
};

TEST_F(SoundServerCommands, ATestRecordingHearsTheMicrophoneLeftAndTheSystemSoundRight) {
    auto microphone = play(1000.0, "micfeed");
    auto system = play(440.0, "speakers");
    auto reply = f.call("test_recording", {{"seconds", 2}});
    ASSERT_TRUE(reply.resolved()) << reply;
    const auto value = reply.value();
    EXPECT_TRUE(value["warning"].is_null()) << reply;
    EXPECT_GT(value["mic_peak_db"].get<double>(), -30.0);
    EXPECT_GT(value["system_peak_db"].get<double>(), -30.0);
    const fs::path file = value["file_path"].get<std::string>();
    EXPECT_EQ(file, f.state().data_dir / "test" / "zkouska.ogg");
    EXPECT_EQ(value["file_size"], fs::file_size(file));

    auto decoded = audio_test::decode(file);
    ASSERT_TRUE(decoded);
    EXPECT_GT(audio_test::tone_level(decoded->left, 1000.0), 10 * audio_test::tone_level(decoded->right, 1000.0));
    EXPECT_GT(audio_test::tone_level(decoded->right, 440.0), 10 * audio_test::tone_level(decoded->left, 440.0));
}

TEST_F(SoundServerCommands, ASilentSystemIsTheVerdictAndAMissingMicrophoneTheRefusal) {
    auto microphone = play(1000.0, "micfeed");
    auto quiet = f.call("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(quiet.resolved()) << quiet;
    // No permission of this system guards the system sound: the advice names none.
    EXPECT_EQ(quiet.value()["warning"], "Zvuk systému je ticho — pusť si při zkoušce něco nahlas.");

    daemon.unload_module(daemon.microphone_module());
    EXPECT_EQ(f.call("test_recording", {{"seconds", 1}}).error(),
              "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
}

// The rows say what is true on a sound server: no consent to give, the default input and the default output's
// monitor by name, and no settings page that could not be opened.
TEST_F(SoundServerCommands, TheChecklistHasNoConsentStoreAndNamesTheDefaultDevices) {
    auto status = f.call("permissions_status").value();
    EXPECT_EQ(status["os_supported"], true);
    EXPECT_TRUE(status["os_version"].get<std::string>().ends_with("(build 0)")) << status["os_version"];
    ASSERT_EQ(status["items"].size(), 2u) << status;
    const auto microphone = status["items"][0];
    EXPECT_EQ(microphone["key"], "microphone");
    EXPECT_EQ(microphone["state"], "granted");
    const std::string microphone_detail = microphone["detail"];
    EXPECT_TRUE(microphone_detail.starts_with(
        "Tento systém nevede souhlas s mikrofonem pro jednotlivé aplikace — nahrává se z výchozího vstupu „"))
        << microphone_detail;
    const auto system = status["items"][1];
    EXPECT_EQ(system["key"], "system_audio");
    EXPECT_EQ(system["state"], "granted");
    const std::string system_detail = system["detail"];
    EXPECT_TRUE(system_detail.starts_with("Nahrává se z monitoru výchozího výstupu „")) << system_detail;
    EXPECT_TRUE(system_detail.ends_with("“ — k tomu není potřeba žádné oprávnění.")) << system_detail;
    for (const std::string& detail : {microphone_detail, system_detail}) {
        EXPECT_EQ(detail.find("„—“"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("neznámé zařízení"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("Windows"), std::string::npos) << detail;
    }
    for (const auto& item : status["items"]) {
        EXPECT_EQ(item["can_open_settings"], false) << item;
        EXPECT_EQ(item["can_request"], false) << item;
    }
    EXPECT_TRUE(status["ready"]);
    // Nothing here opens "ms-settings:" pages: the command says so instead of failing on every try.
    auto opener = install_opener(f);
    for (const char* key : {"microphone", "devices"}) {
        EXPECT_EQ(f.call("open_privacy_settings", {{"key", key}}).error(),
                  "Na tomto systému se nastavení soukromí neotevírá.")
            << key;
    }
    EXPECT_TRUE(opener->all().empty());

    // A missing input device is still reported, and recording is still not refused by a permission.
    daemon.unload_module(daemon.microphone_module());
    status = f.call("permissions_status").value();
    EXPECT_EQ(status["items"][0]["state"], "granted");
    EXPECT_EQ(status["items"][0]["detail"],
              "Žádný vstupní zvukový přístroj — připoj mikrofon nebo headset, bez něj nahrávat nelze.");
    EXPECT_EQ(status["items"][0]["can_open_settings"], false);
}

}  // namespace

// At log-in the program may ask before the desktop's sound server accepts clients: the rows then blame the
// server, not the devices, and name the devices as soon as it runs, since nothing of the first look is kept.
TEST(SoundServerNotYetRunning, TheChecklistSaysTheServerIsNotRunningUntilItIs) {
    testsupport::PulseDaemon daemon{testsupport::PulseDaemon::Start::Later};
    daemon.use_here();
    CommandFixture f;
    f.state().capture_platform = recorder_capture_windows::linux::linux_capture_platform();

    auto status = f.call("permissions_status").value();
    ASSERT_EQ(status["items"].size(), 2u) << status;
    EXPECT_EQ(status["items"][0]["detail"],
              std::string("Zvukový server zatím neběží — až se spustí, bude se nahrávat z výchozího vstupu."));
    EXPECT_EQ(status["items"][1]["detail"],
              std::string("Zvukový server zatím neběží — až se spustí, bude se nahrávat z monitoru výchozího "
                          "výstupu; k tomu není potřeba žádné oprávnění."));
    for (const auto& item : status["items"]) {
        EXPECT_EQ(item["state"], "granted") << item;
        EXPECT_EQ(item["can_open_settings"], false) << item;
    }
    EXPECT_EQ(status["ready"], true);

    daemon.start();
    status = f.call("permissions_status").value();
    EXPECT_TRUE(status["items"][0]["detail"].get<std::string>().starts_with(
        "Tento systém nevede souhlas s mikrofonem pro jednotlivé aplikace — nahrává se z výchozího vstupu „"))
        << status;
    EXPECT_TRUE(
        status["items"][1]["detail"].get<std::string>().starts_with("Nahrává se z monitoru výchozího výstupu „"))
        << status;
}
