#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "capture_fakes.hpp"
#include "pairing/pairing_start.hpp"
#include "pairing/pairing_state.hpp"
#include "setup/setup.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/queue_seed.hpp"
#include "token/device_token_store.hpp"
#include "tray/tray.hpp"
#include "tray_fakes.hpp"

namespace {

using namespace app_fixture;
using namespace std::chrono_literals;

// The whole set-up in-process: a real queue database in a temporary data folder, the real uploader against
// a loopback server, and fakes for the desktop's facilities.
class SetupTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(data_dir()); }

    void TearDown() override { stop(); }

    // The worker threads use the shell until they see `quitting` (meeting detection until `exiting`); the
    // uploader is stopped and the workers are waited for.
    void stop() {
        if (!shell_) return;
        if (auto state = lib::try_app_state(*shell_)) {
            state->quitting.store(true);
            state->exiting.raise();
            {
                std::lock_guard lock(state->uploader_mutex);
                state->uploader.reset();
            }
            wait_for_workers(*state);
            lib::pairing::cancel_pairing(*state->pairing);
            while (state->pairing->poll_threads.load() > 0) std::this_thread::sleep_for(5ms);
        }
        shell_.reset();
    }

    std::filesystem::path data_dir() const { return dir_ / "data"; }

    std::shared_ptr<recorder_core::queue::QueueDb> seed_db() { return *recorder_core::queue::QueueDb::open(data_dir() / "queue.sqlite3"); }

    std::expected<void, std::string> start(std::vector<std::string> args = {}) {
        lib::shell::Callbacks callbacks;
        callbacks.run_event = lib::shutdown::on_run_event;
        callbacks.setup = [this, args](lib::shell::App& app) {
            lib::entry::LaunchOptions launch;
            launch.args = args;
            launch.minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();
            lib::setup::Services services;
            services.notifier = notifier_;
            services.autostart = autostart_;
            services.opener = opener_;
            services.tray_host = tray_host_;
            services.protector = protector_;
            services.default_server_url = "https://default.invalid";
            services.capture_platform = capture_platform_;
            if (make_data_folder_) services.make_data_folder = make_data_folder_;
            return lib::setup::setup(app, launch, services);
        };
        shell_ = std::make_unique<lib::shell::FakeShell>(lib::config::generate_context({}).value(), callbacks,
                                                         lib::shell::Folders{data_dir(), dir_ / "logs", dir_ / "run"});
        return shell_->start();
    }

    std::shared_ptr<lib::state::AppState> state() { return lib::try_app_state(*shell_); }

    template <class Pred> bool eventually(Pred pred, std::chrono::seconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            shell_->drain();
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return pred();
    }

    std::vector<std::string> event_types() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : shell_->emitted()) {
            if (event == "recorder-event") out.push_back(payload["type"].get<std::string>());
        }
        return out;
    }

    testsupport::TempDir dir_;
    testsupport::HttpServer server_;
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
    std::shared_ptr<tray_fakes::FakeOpener> opener_ = std::make_shared<tray_fakes::FakeOpener>();
    std::shared_ptr<tray_fakes::FakeHost> tray_host_ = std::make_shared<tray_fakes::FakeHost>();
    std::shared_ptr<PlainProtector> protector_ = std::make_shared<PlainProtector>();
    // Unless a test says otherwise, the system is older than the capture layer supports: the layer stays
    // down and recordings are the placeholder tone.
    std::shared_ptr<recorder_capture_windows::CapturePlatform> capture_platform_ =
        capture_fakes::platform(std::nullopt, {"", 9600, false});
    std::unique_ptr<lib::shell::FakeShell> shell_;
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> make_data_folder_;
};

TEST_F(SetupTest, FirstStartBuildsTheApplication) {
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    auto s = state();
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "queue.sqlite3"));
    EXPECT_EQ(s->status_snapshot().state_text, "idle");
    EXPECT_FALSE(s->is_paired());
    EXPECT_EQ(s->current_server_url(), "https://default.invalid");
    EXPECT_EQ(s->segment_format->extension(), "wav");
    EXPECT_EQ(s->current_auto_mode(), lib::state::AutoMode::Auto);
    ASSERT_TRUE(tray_host_->setup.has_value());
    EXPECT_EQ(tray_host_->setup->id, "norvexia-recorder");
    EXPECT_TRUE(dynamic_cast<lib::shell::FakeWindow*>(shell_->window("main"))->is_visible());

    const auto info = logs.messages("norvexia_recorder_lib", spdlog::level::info);
    EXPECT_NE(std::find(info.begin(), info.end(),
                        "Norvexia Recorder 0.1.5 startuje, data v " + data_dir().string()),
              info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "capture vrstva: segmenty .wav"), info.end());
    ASSERT_FALSE(notifier_->shown().empty());
    EXPECT_EQ(notifier_->shown().front().first, "Nahrávání není k dispozici");
    EXPECT_EQ(s->capture_warning, notifier_->shown().front().second);

    // The worker threads: the account check finds no token, the start-at-login default switches it on.
    EXPECT_TRUE(eventually([&] { return s->db->get_setting("autostart_defaulted").value() == "1"; }));
    EXPECT_TRUE(autostart_->is_enabled().value());
    EXPECT_TRUE(eventually([&] { return !event_types().empty(); }));
    EXPECT_EQ(event_types().front(), "unpaired");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SetupTest, AReachableSoundSystemRecordsThroughTheAudioSession) {
    capture_platform_ = capture_fakes::platform(std::nullopt, {"Debian GNU/Linux 12 (bookworm)", 0, false});
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    auto s = state();
    EXPECT_EQ(s->segment_format->extension(), "ogg");
    EXPECT_EQ(s->capture_warning, std::nullopt);
    EXPECT_EQ(s->capture_platform, capture_platform_);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::platform", spdlog::level::info),
              std::vector<std::string>{"Linux capture vrstva připravena (Ogg/Opus, test loopback)"});
    EXPECT_EQ(logs.messages("recorder_capture_windows", spdlog::level::info),
              (std::vector<std::string>{
                  "Linux Debian GNU/Linux 12 (bookworm) (build 0), loopback test loopback, ConsentStore false",
                  "zvukový server test server 1.0"}));
    for (const auto& [title, body] : notifier_->shown()) EXPECT_NE(title, "Nahrávání není k dispozici");
}

// What the set-up does with each outcome of the capture layer's start.
// The version's fields are kept apart rather than as a nested WindowsVersion: g++ 12 at -O3 takes the nested
// aggregate's string for uninitialised when the table is copied.
struct CaptureStartCase {
    const char* name;
    std::optional<std::string> unreachable;
    std::string display_version;
    std::uint32_t build;
    bool consent_store;
    std::string extension;
    std::optional<std::string> refusal;  // logged, kept as the warning and shown as a notification
    std::optional<std::string> warning;  // kept only
};

void PrintTo(const CaptureStartCase& c, std::ostream* os) { *os << c.name; }

class SetupCaptureStart : public SetupTest, public testing::WithParamInterface<CaptureStartCase> {};

TEST_P(SetupCaptureStart, RefusalsFallBackToTheToneAndTellTheUser) {
    const CaptureStartCase c = GetParam();
    capture_platform_ = capture_fakes::platform(
        c.unreachable, recorder_capture_windows::registry::WindowsVersion{c.display_version, c.build, c.consent_store});
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    auto s = state();
    EXPECT_EQ(s->segment_format->extension(), c.extension);
    EXPECT_EQ(s->capture_warning, c.refusal ? c.refusal : c.warning);
    const auto errors = logs.messages("norvexia_recorder_lib::platform", spdlog::level::err);
    std::vector<std::pair<std::string, std::string>> unavailable;
    for (const auto& shown : notifier_->shown()) {
        if (shown.first == "Nahrávání není k dispozici") unavailable.push_back(shown);
    }
    if (c.refusal) {
        EXPECT_EQ(errors, std::vector<std::string>{"Linux capture vrstvu nelze inicializovat: " + *c.refusal});
        EXPECT_EQ(unavailable, (std::vector<std::pair<std::string, std::string>>{{"Nahrávání není k dispozici", *c.refusal}}));
    } else {
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(unavailable.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCaptureStart,
    testing::Values(
        // At log-in the sound server may come up after the program: the layer starts all the same.
        CaptureStartCase{"SoundServerNotUpYet", "Connection refused", "Debian GNU/Linux 12 (bookworm)", 0, false, "ogg",
                         std::nullopt, std::nullopt},
        CaptureStartCase{"BuildTooOld", std::nullopt, "", 9600, false, "wav",
                         "Tato verze Windows (build 9600) není podporovaná — Norvexia Recorder potřebuje Windows 10 nebo "
                         "novější.",
                         std::nullopt},
        CaptureStartCase{"OldestSupportedBuild", std::nullopt, "1507", 10240, false, "ogg", std::nullopt,
                         "Tato verze Windows neumí ohlásit, která aplikace používá mikrofon — schůzku poznáme jen z "
                         "titulku okna, takže nahrávání někdy bude potřeba spustit ručně."},
        CaptureStartCase{"BuildWithConsentStore", std::nullopt, "1903", 18362, true, "ogg", std::nullopt,
                         std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupTest, MinimizedStartKeepsTheWindowHidden) {
    ASSERT_TRUE(start({"--minimized"}));
    EXPECT_FALSE(dynamic_cast<lib::shell::FakeWindow*>(shell_->window("main"))->is_visible());
}

// The platform could not make the data folder (private to the user) although the database opens in it:
// the user is told, and the program records all the same.
TEST_F(SetupTest, ADataFolderThatCannotBeMadeIsReportedAndTheProgramRecords) {
    make_data_folder_ = [](const std::filesystem::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("patří jinému uživateli"));
    };
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    const std::string problem =
        "Adresář " + data_dir().string() + " nelze vytvořit: patří jinému uživateli. Nahrávky ani token nelze uložit.";
    EXPECT_EQ(state()->status_snapshot().problem_text, problem);
    EXPECT_FALSE(state()->status_snapshot().problem);
    EXPECT_EQ(logs.messages("norvexia_recorder_lib", spdlog::level::err), std::vector<std::string>{problem});
    const auto shown = notifier_->shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::pair<std::string, std::string>{"Norvexia Recorder", problem}),
              shown.end());

    auto tray = shell_->state().try_get<lib::tray::Tray>();
    tray->on_menu_event("start_stop");
    ASSERT_TRUE(eventually([&] { return recorder_snapshot(*state()).state == "recording"; }));
    const auto id = *recorder_snapshot(*state()).rec_id;
    tray->on_menu_event("start_stop");
    ASSERT_TRUE(eventually([&] { return state()->db->get_recording(id).value()->state == "queued"; }));
}

TEST_F(SetupTest, StoredSettingsAreRead) {
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server_.base_url()));
        ASSERT_TRUE(db->set_setting("auto_mode", "  ASK "));
        ASSERT_TRUE(db->set_setting("device_token", "   "));
    }
    ASSERT_TRUE(start());
    EXPECT_EQ(state()->current_server_url(), server_.base_url());
    EXPECT_EQ(state()->current_auto_mode(), lib::state::AutoMode::Ask);
    EXPECT_FALSE(state()->is_paired());
}

TEST_F(SetupTest, RecordingsACrashLeftAreFinishedAndTheUserIsTold) {
    testsupport::LogCapture logs;
    {
        auto db = seed_db();
        testsupport::seed_crashed_recording(*db, data_dir(), "crashed", 1000);
    }
    ASSERT_TRUE(start());
    // Joined and queued (the uploader may already be looking at it).
    const auto row = *state()->db->get_recording("crashed").value();
    EXPECT_NE(row.state, "recording");
    EXPECT_NE(row.state, "failed");
    EXPECT_EQ(row.duration_ms, 1000);
    EXPECT_TRUE(std::filesystem::exists(*row.file_path));
    const auto shown = notifier_->shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        std::pair<std::string, std::string>{
                            "Norvexia Recorder", "Po neočekávaném ukončení jsem obnovil 1 nahrávek a odesílám je."}),
              shown.end());
    const auto info = logs.messages("norvexia_recorder_lib", spdlog::level::info);
    EXPECT_NE(std::find(info.begin(), info.end(), "obnoveno 1 nahrávek po pádu: [\"crashed\"]"), info.end());
}

TEST_F(SetupTest, PairedComputerUploadsTheQueueAndFollowsItToPublished) {
    testsupport::script_publishing_server(server_);
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server_.base_url()));
        ASSERT_TRUE(lib::token::store_device_token(*db, *protector_, "secret-token", server_.base_url()));
        testsupport::seed_queued_recording(*db, data_dir(), "queued");
    }
    ASSERT_TRUE(start());
    EXPECT_TRUE(state()->is_paired());
    ASSERT_TRUE(eventually([&] { return state()->db->get_recording("queued").value()->state == "published"; }, 30s));
    const auto upload = server_.requests("POST", "/api/recordings").at(0);
    EXPECT_EQ(upload.header("authorization"), "Bearer secret-token");
    EXPECT_EQ(state()->db->get_recording("queued").value()->web_url, "https://n.test/m/1");
    EXPECT_TRUE(eventually([&] {
        const auto types = event_types();
        return std::find(types.begin(), types.end(), "published") != types.end();
    }));
    // The account is set by the start's token check on its own thread, under the account's lock.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(state()->pairing->account_mutex);
        return state()->pairing->account.has_value();
    }));
}

TEST_F(SetupTest, MeetingDetectionRunsOverTheCaptureLayersDetector) {
    testsupport::script_publishing_server(server_);
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server_.base_url()));
        ASSERT_TRUE(lib::token::store_device_token(*db, *protector_, "secret-token", server_.base_url()));
    }
    // A browser in a call: its Meet window, and its stream on the microphone.
    auto world = std::make_shared<capture_fakes::SignalWorld>();
    world->images = {{4242, "/usr/lib/chromium/chromium"}};
    world->windows = {{"Meet \u2013 Porada - Chromium", 4242, true}};
    world->sessions = {{recorder_capture_windows::sessions::SessionState::Active, 4242}};
    capture_platform_ = capture_fakes::platform(std::nullopt, {"Debian", 0, false}, world);
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    auto s = state();
    // Detection starts a recording of the meeting; this sound system has no microphone, so the start fails
    // and the user is told. Detection polls every two seconds; a loaded machine may take much longer.
    ASSERT_TRUE(eventually([&] { return s->status_snapshot().problem_text.has_value(); }, 60s));
    EXPECT_EQ(s->status_snapshot().problem_text,
              "Schůzku se nepodařilo začít nahrávat: Není žádný vstupní zvukový přístroj — připoj mikrofon nebo "
              "headset.");
    const auto seen = logs.messages("norvexia_recorder_lib::detection", spdlog::level::info);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "detekce: schůzka Meet \u2013 Porada (TitleAndMic)"), seen.end());
}

// True when `server` ever received `token`.
bool token_reached(const testsupport::HttpServer& server, const std::string& token) {
    for (const auto& r : server.requests()) {
        if (r.header("authorization") == "Bearer " + token) return true;
    }
    return false;
}

TEST_F(SetupTest, ATokenStoredForAnotherServerIsDroppedAtTheStart) {
    {
        auto db = seed_db();
        ASSERT_TRUE(lib::token::store_device_token(*db, *protector_, "token-of-b", "https://b.invalid"));
        ASSERT_TRUE(db->set_setting("server_url", server_.base_url()));
    }
    testsupport::LogCapture logs;
    ASSERT_TRUE(start());
    EXPECT_FALSE(state()->is_paired());
    EXPECT_EQ(state()->api_target->token(), std::nullopt);
    const auto warnings = logs.messages("norvexia_recorder_lib::token", spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "device token patří k serveru https://b.invalid, ne k " + server_.base_url() +
                               " — nepoužiji ho, počítač bude třeba znovu spárovat");
    EXPECT_TRUE(eventually([&] { return !event_types().empty(); }));
    EXPECT_FALSE(token_reached(server_, "token-of-b"));
}

// The address of a new pairing could not be written when it started (a full disk for a moment), but the
// pairing went through: after a restart the new token must not go to the old server.
TEST_F(SetupTest, AfterARestartTheTokenOfANewPairingOnlyGoesToItsServer) {
    testsupport::HttpServer new_server;
    std::atomic<bool> approve{false};
    new_server.script("POST", "/api/pair/start",
                      {testsupport::Reply::json(200, R"({"code":"C-1","poll_secret":"s","verify_url":"https://v",)"
                                                     R"("expires_in":600})")});
    new_server.handle("POST", "/api/pair/poll", [&](const testsupport::RecordedRequest&) {
        return approve ? testsupport::Reply::json(200, R"({"status":"approved","device_token":"token-of-new"})")
                       : testsupport::Reply::json(200, R"({"status":"pending"})");
    });
    new_server.script("GET", "/api/me", {testsupport::Reply::json(200, R"({"email":"me@x.cz","device_name":"d"})")});
    testsupport::script_publishing_server(server_);
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server_.base_url()));
        for (const char* when : {"INSERT", "UPDATE"}) {
            db->lock()
                ->execute(std::string("CREATE TRIGGER full_") + when + " BEFORE " + when +
                              " ON settings WHEN NEW.key = 'server_url' "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                          {})
                .value();
        }
    }
    ASSERT_TRUE(start());
    testsupport::LogCapture logs;
    ASSERT_TRUE(lib::pairing::start_pairing(state()->pairing, new_server.base_url()));
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::pairing", spdlog::level::warn).at(0),
              "server URL se nepodařilo uložit: db: database or disk is full");
    state()->db->lock()->execute("DROP TRIGGER full_INSERT", {}).value();
    state()->db->lock()->execute("DROP TRIGGER full_UPDATE", {}).value();
    approve = true;
    ASSERT_TRUE(eventually([&] { return state()->is_paired(); }, 30s));
    stop();

    new_server.clear_requests();
    ASSERT_TRUE(start());
    EXPECT_EQ(state()->current_server_url(), new_server.base_url());
    EXPECT_TRUE(state()->is_paired());
    // The start-up account check has asked with the token by the time the account is known.
    EXPECT_TRUE(eventually([&] { return state()->pairing->account.has_value(); }));
    EXPECT_TRUE(token_reached(new_server, "token-of-new"));
    EXPECT_FALSE(token_reached(server_, "token-of-new"));
}

TEST_F(SetupTest, RecordingFromTheTrayIsQueuedBeforeTheExit) {
    ASSERT_TRUE(start());
    auto tray = shell_->state().try_get<lib::tray::Tray>();
    ASSERT_TRUE(tray);
    tray->on_menu_event("start_stop");
    ASSERT_TRUE(eventually([&] { return recorder_snapshot(*state()).state == "recording"; }));
    const auto id = *recorder_snapshot(*state()).rec_id;
    std::this_thread::sleep_for(300ms);

    shell_->exit(0);
    ASSERT_TRUE(eventually([&] { return shell_->exited_with().has_value(); }));
    EXPECT_EQ(shell_->exited_with(), 0);
    const auto row = state()->db->get_recording(id).value();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->state, "queued");
    EXPECT_TRUE(std::filesystem::exists(*row->file_path));
}

}  // namespace
