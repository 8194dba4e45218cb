#include <gtest/gtest.h>

#include <thread>

#include "fake_audio_host.hpp"
#include "testsupport/log_capture.hpp"
#include "wasapi/wasapi_capture.hpp"

namespace {

using namespace recorder_capture_windows::wasapi;
using fake_audio::DeviceSpec;
using fake_audio::FakeHost;

const StreamConfig MIC_CONFIG{2, 44100, SampleFormat::I16};
const StreamConfig SPEAKERS_CONFIG{2, 48000, SampleFormat::F32};

const char* const NO_OUTPUT =
    "Není žádný výstupní zvukový přístroj, takže zvuk systému nelze nahrávat — ostatní účastníky nebude v nahrávce "
    "slyšet.";
const char* const NO_SILENT = "Nepodařilo se udržet zvukový výstup v chodu — v tichu může zvuk systému v nahrávce chybět.";
const char* const PRIVACY =
    "Mikrofon je zakázaný v Nastavení → Soukromí a zabezpečení → Mikrofon. Zapni „Přístup k mikrofonu“ i „Povolit "
    "klasickým aplikacím přístup k mikrofonu“.";

AudioError backend(std::string text) { return AudioError{AudioErrorKind::Backend, std::move(text)}; }

struct CaptureFixture {
    CaptureFixture() {
        host->set_input(fake_audio::device("mic", false, MIC_CONFIG));
        host->set_output(fake_audio::device("speakers", true, SPEAKERS_CONFIG));
    }
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

TEST(WasapiCapture, AStartOpensTheMicrophoneThenTheLoopbackAndTheSilentOutputOnTheSameDevice) {
    CaptureFixture fx;
    WasapiCapture capture(fx.host);
    auto started = capture.start();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->microphone_name, "mic");
    EXPECT_EQ(started->system_output_name, "speakers");
    EXPECT_EQ(started->warning, std::nullopt);
    EXPECT_EQ(started->capture_mode, "fake loopback");
    EXPECT_TRUE(started->mixer->has_system());
    EXPECT_EQ(fx.host->events(), (std::vector<std::string>{"build input mic", "play input mic", "build input speakers",
                                                            "play input speakers", "build output speakers",
                                                            "play output speakers"}));
    EXPECT_EQ(capture.problem(), std::nullopt);
}

TEST(WasapiCapture, StopEndsTheFollowUpThenTheLoopbackTheSilentOutputAndTheMicrophone) {
    CaptureFixture fx;
    WasapiCapture capture(fx.host);
    auto started = capture.start();
    ASSERT_TRUE(started.has_value());
    fx.host->clear_events();
    capture.stop();
    EXPECT_EQ(fx.host->events(),
              (std::vector<std::string>{"drop input speakers", "drop output speakers", "drop input mic"}));
    EXPECT_TRUE(fx.host->live().empty());
    // The follow-up thread has let go of the Mixer: it was joined.
    EXPECT_EQ(started->mixer.use_count(), 1);
    capture.stop();
    EXPECT_EQ(fx.host->events().size(), 3u);
}

TEST(WasapiCapture, DroppingTheCaptureStopsIt) {
    CaptureFixture fx;
    std::shared_ptr<recorder_audio::mixer::Mixer> mixer;
    {
        WasapiCapture capture(fx.host);
        mixer = capture.start().value().mixer;
    }
    EXPECT_TRUE(fx.host->live().empty());
    EXPECT_EQ(mixer.use_count(), 1);
}

TEST(WasapiCapture, ASecondStartEndsTheFirstRunBeforeOpeningAnything) {
    CaptureFixture fx;
    WasapiCapture capture(fx.host);
    auto first = capture.start();
    ASSERT_TRUE(first.has_value());
    fx.host->clear_events();
    auto second = capture.start();
    ASSERT_TRUE(second.has_value());
    const auto events = fx.host->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(events.begin(), events.begin() + 4)),
              (std::vector<std::string>{"drop input speakers", "drop output speakers", "drop input mic", "build input mic"}));
    EXPECT_EQ(first->mixer.use_count(), 1);
    EXPECT_NE(first->mixer, second->mixer);
}

struct FailedStart {
    const char* name;
    std::function<void(FakeHost&)> arrange;
    std::string text;
    // The converter's own words follow; only the capture's part is checked.
    bool text_is_prefix = false;
};

void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class WasapiCaptureFailedStart : public testing::TestWithParam<FailedStart> {};

TEST_P(WasapiCaptureFailedStart, LeavesNoStreamNoThreadAndNoProblem) {
    const FailedStart c = GetParam();
    CaptureFixture fx;
    c.arrange(*fx.host);
    WasapiCapture capture(fx.host);
    auto started = capture.start();
    ASSERT_FALSE(started.has_value());
    if (c.text_is_prefix) {
        EXPECT_TRUE(started.error().starts_with(c.text)) << started.error();
    } else {
        EXPECT_EQ(started.error(), c.text);
    }
    EXPECT_TRUE(fx.host->live().empty());
    EXPECT_EQ(capture.problem(), std::nullopt);
    EXPECT_EQ(capture.lost(), std::nullopt);
}

DeviceSpec mic_with(const std::function<void(DeviceSpec&)>& change) {
    auto spec = fake_audio::device("mic", false, MIC_CONFIG);
    change(spec);
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WasapiCaptureFailedStart,
    testing::Values(
        FailedStart{"NoMicrophone", [](FakeHost& h) { h.set_input(std::nullopt); },
                    "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset."},
        FailedStart{"NoSoundServer", [](FakeHost& h) { h.set_input(std::nullopt, backend("Connection refused")); },
                    "Mikrofon nelze otevřít: Connection refused"},
        FailedStart{"MicrophoneConfigurationDenied",
                    [](FakeHost& h) {
                        h.set_input(mic_with([](DeviceSpec& s) { s.config_error = backend("Access is DENIED."); }));
                    },
                    PRIVACY},
        FailedStart{"MicrophoneStreamNotBuilt",
                    [](FakeHost& h) {
                        h.set_input(mic_with([](DeviceSpec& s) { s.build_input_error = backend("Zařízení je Zaneprázdněné"); }));
                    },
                    "Mikrofon nelze otevřít: Zařízení je Zaneprázdněné"},
        FailedStart{"MicrophoneFormatUnknown",
                    [](FakeHost& h) {
                        h.set_input(mic_with([](DeviceSpec& s) { s.config->sample_format = SampleFormat::I24; }));
                    },
                    "Mikrofon nelze otevřít: neznámý formát vzorků I24"},
        FailedStart{"MicrophoneNotStarted",
                    [](FakeHost& h) {
                        h.set_input(mic_with([](DeviceSpec& s) { s.play_input_error = backend("odmítnuto"); }));
                    },
                    "mikrofon nelze spustit: odmítnuto"},
        FailedStart{"MicrophoneRateWithoutConverter",
                    [](FakeHost& h) { h.set_input(mic_with([](DeviceSpec& s) { s.config->sample_rate = 100; })); },
                    "převzorkování nelze nastavit: ", true},
        FailedStart{"OutputRateWithoutConverter",
                    [](FakeHost& h) { h.set_output(fake_audio::device("speakers", true, {2, 100, SampleFormat::F32})); },
                    "převzorkování nelze nastavit: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PartialStart {
    const char* name;
    std::function<void(FakeHost&)> arrange;
    std::optional<std::string> warning;
    std::optional<std::string> output_name;
    std::vector<std::string> live;
    std::vector<std::string> logged;
};

void PrintTo(const PartialStart& c, std::ostream* os) { *os << c.name; }

class WasapiCapturePartialStart : public testing::TestWithParam<PartialStart> {};

TEST_P(WasapiCapturePartialStart, RecordsTheMicrophoneAndWarnsAboutTheSystemSound) {
    const PartialStart c = GetParam();
    CaptureFixture fx;
    c.arrange(*fx.host);
    testsupport::LogCapture logs;
    WasapiCapture capture(fx.host);
    auto started = capture.start();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->warning, c.warning);
    EXPECT_EQ(started->system_output_name, c.output_name);
    EXPECT_EQ(started->microphone_name, "mic");
    EXPECT_EQ(fx.host->live(), c.live);
    EXPECT_EQ(logs.messages("recorder_capture_windows::wasapi", spdlog::level::warn), c.logged);
    EXPECT_EQ(capture.problem(), std::nullopt);
}

DeviceSpec speakers_with(const std::function<void(DeviceSpec&)>& change) {
    auto spec = fake_audio::device("speakers", true, SPEAKERS_CONFIG);
    change(spec);
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WasapiCapturePartialStart,
    testing::Values(
        PartialStart{"NoOutputDevice", [](FakeHost& h) { h.set_output(std::nullopt); }, NO_OUTPUT, std::nullopt,
                     {"input mic"}, {}},
        PartialStart{"OutputLookUpFails", [](FakeHost& h) { h.set_output(std::nullopt, backend("spojení selhalo")); },
                     NO_OUTPUT, std::nullopt, {"input mic"}, {"výchozí výstup nelze přečíst: spojení selhalo"}},
        PartialStart{"OutputConfigurationUnreadable",
                     [](FakeHost& h) { h.set_output(speakers_with([](DeviceSpec& s) { s.config_error = backend("E_FAIL"); })); },
                     NO_OUTPUT, "speakers", {"input mic"}, {"výchozí výstup nelze přečíst: E_FAIL"}},
        PartialStart{"LoopbackNotBuilt",
                     [](FakeHost& h) {
                         h.set_output(speakers_with([](DeviceSpec& s) { s.build_input_error = backend("nelze otevřít"); }));
                     },
                     "Zvuk systému se nenahrává (nelze otevřít) — ostatní účastníky nebude v nahrávce slyšet.", "speakers",
                     {"input mic"}, {}},
        PartialStart{"LoopbackNotStarted",
                     [](FakeHost& h) {
                         h.set_output(speakers_with([](DeviceSpec& s) { s.play_input_error = backend("neběží"); }));
                     },
                     "Zvuk systému se nenahrává (neběží) — ostatní účastníky nebude v nahrávce slyšet.", "speakers",
                     {"input mic"}, {}},
        PartialStart{"SilentOutputNotBuilt",
                     [](FakeHost& h) {
                         h.set_output(speakers_with([](DeviceSpec& s) { s.build_output_error = backend("obsazeno"); }));
                     },
                     NO_SILENT, "speakers", {"input mic", "input speakers"},
                     {"tichý výstupní stream nelze vytvořit: obsazeno"}},
        PartialStart{"SilentOutputNotStarted",
                     [](FakeHost& h) {
                         h.set_output(speakers_with([](DeviceSpec& s) { s.play_output_error = backend("pozastaveno"); }));
                     },
                     NO_SILENT, "speakers", {"input mic", "input speakers"},
                     {"tichý výstupní stream nelze spustit: pozastaveno"}},
        PartialStart{"UnnamedDevices",
                     [](FakeHost& h) { h.set_output(speakers_with([](DeviceSpec& s) { s.name.reset(); })); },
                     std::nullopt, "neznámé zařízení", {"input mic", "input speakers", "output speakers"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WasapiCapture, AFollowUpThreadThatCannotBeCreatedFailsTheStartAndStopsEveryStream) {
    CaptureFixture fx;
    WasapiCapture capture(fx.host, recorder_core::system_clock(),
                          [](std::function<void()>) -> std::expected<std::thread, std::string> {
                              return std::unexpected(std::string("Resource temporarily unavailable"));
                          });
    auto started = capture.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "vlákno sledování zvukového výstupu nelze spustit: Resource temporarily unavailable");
    EXPECT_TRUE(fx.host->live().empty());
    capture.stop();
}

TEST(WasapiCapture, AMicrophoneThatEndsMarksTheRunAsLostUntilTheNextStart) {
    CaptureFixture fx;
    WasapiCapture capture(fx.host);
    ASSERT_TRUE(capture.start().has_value());
    EXPECT_EQ(capture.lost(), std::nullopt);
    fx.host->with_stream("input speakers", [](auto& s) { s.fail({AudioErrorKind::DeviceLost, "odpojeno"}); });
    EXPECT_EQ(capture.lost(), std::nullopt);
    fx.host->with_stream("input mic", [](auto& s) { s.fail({AudioErrorKind::DeviceLost, "Connection terminated"}); });
    fx.host->with_stream("input mic", [](auto& s) { s.fail({AudioErrorKind::DeviceLost, "druhé hlášení"}); });
    EXPECT_EQ(capture.lost(), "mikrofon: Connection terminated");
    ASSERT_TRUE(capture.start().has_value());
    EXPECT_EQ(capture.lost(), std::nullopt);
    capture.stop();
    EXPECT_EQ(capture.lost(), std::nullopt);
}

TEST(MicrophoneErrorText, AccessDeniedInAnySpellingGivesThePrivacyText) {
    for (const char* text : {"0X80070005", "HRESULT -2147024891", "Access is denied.", "E_ACCESSDENIED"}) {
        EXPECT_EQ(microphone_error_text(backend(text)), PRIVACY) << text;
    }
    EXPECT_EQ(microphone_error_text(backend("Access Was Refused")), "Mikrofon nelze otevřít: Access Was Refused");
    EXPECT_EQ(microphone_error_text(AudioError{AudioErrorKind::DeviceLost, std::nullopt}),
              "Mikrofon nelze otevřít: zařízení už není k dispozici");
}

TEST(WasapiCapture, TwoCapturesKeepTheirOwnProblems) {
    CaptureFixture fx;
    WasapiCapture recorder(fx.host);
    WasapiCapture test_recording(fx.host);
    ASSERT_TRUE(recorder.start().has_value());
    fx.host->set_output(std::nullopt);
    fx.host->with_stream("input speakers", [](auto& s) { s.fail({AudioErrorKind::RouteChanged, std::nullopt}); });
    for (int i = 0; i < 3000 && !recorder.problem(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(recorder.problem().has_value());
    EXPECT_EQ(test_recording.problem(), std::nullopt);
}

}  // namespace
