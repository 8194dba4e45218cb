#include "setup/setup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>
#include <thread>

#include "account/account_check.hpp"
#include "api/api_client.hpp"
#include "detection/detection_loop.hpp"
#include "events/event_sink.hpp"
#include "instance/main_window.hpp"
#include "logging/log.hpp"
#include "pairing/pairing_context.hpp"
#include "recorder/recovery.hpp"
#include "setup/app_tray_actions.hpp"
#include "setup/uploader_config.hpp"
#include "shell/guarded.hpp"
#include "state/app_handle.hpp"
#include "threads/thread_name.hpp"
#include "token/device_token_store.hpp"
#include "tray/tray.hpp"
#include "update/update_notifier.hpp"
#include "uploader/uploader_handle.hpp"
#include "watchdog/watchdog.hpp"

namespace norvexia_recorder_lib::setup {

namespace {

constexpr const char* product_name = "Norvexia Recorder";

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib"); }

void recover(shell::App& app, recorder_core::queue::QueueDb& db, const std::filesystem::path& data_dir,
             const recorder_core::capture::SegmentFormat& format) {
    auto restored = recorder_core::recorder::recover_orphans(db, data_dir, format);
    if (!restored) {
        log()->warn("obnova osiřelých nahrávek selhala: {}", restored.error().display());
        return;
    }
    if (restored->empty()) return;
    std::vector<std::string> quoted;
    for (const auto& id : *restored) quoted.push_back(fmt::format("\"{}\"", id));
    log()->info("obnoveno {} nahrávek po pádu: [{}]", restored->size(), fmt::join(quoted, ", "));
    events::notify(app, product_name,
           fmt::format("Po neočekávaném ukončení jsem obnovil {} nahrávek a odesílám je.", restored->size()));
}

// Starts a worker thread that is never joined, named `thread_name`; the state counts it while it runs. A
// thread that cannot be started is a start-up failure.
template <class Body>
std::expected<void, std::string> spawn_worker(const std::shared_ptr<state::AppState>& state, const char* name,
                                              const char* thread_name, Body body) {
    state->running_workers.fetch_add(1);
    try {
        std::thread([state, name, thread_name, body = std::move(body)]() mutable {
            recorder_core::name_this_thread(thread_name);
            shell::guarded(name, body);
            state->running_workers.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        state->running_workers.fetch_sub(1);
        return std::unexpected(fmt::format("vlákno {} nelze spustit: {}", name, e.what()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> setup(shell::App& app, const entry::LaunchOptions& launch, Services services) {
    app.state().manage(services.notifier);

    const std::filesystem::path data_dir = app.folders().data;
    std::optional<std::string> startup_problem;
    if (auto made = services.make_data_folder(data_dir); !made) {
        startup_problem = fmt::format("Adresář {} nelze vytvořit: {}. Nahrávky ani token nelze uložit.",
                                      data_dir.string(), made.error());
    }

    // The database step makes the same folder again: a start-up problem above is fatal only if this fails too.
    const auto db_file = data_dir / recorder_core::queue::QueueDb::file_name;
    if (std::error_code ec; !std::filesystem::create_directories(db_file.parent_path(), ec) && ec) {
        return std::unexpected(recorder_core::CoreError(recorder_core::IoError{ec}).display());
    }
    auto opened = recorder_core::queue::QueueDb::open(db_file);
    if (!opened) return std::unexpected(opened.error().display());
    std::shared_ptr<recorder_core::queue::QueueDb> db = *opened;
    log()->info("{} {} startuje, data v {}", product_name, recorder_core::api::APP_VERSION, data_dir.string());

    if (!services.capture_platform) return std::unexpected(std::string("capture platforma chybí"));
    CaptureLayerStart capture = start_capture_layer(*services.capture_platform);
    std::shared_ptr<const recorder_core::capture::SegmentFormat> format = capture.sink->format();
    log()->info("capture vrstva: segmenty .{}", format->extension());

    recover(app, *db, data_dir, *format);

    std::string server_url = services.default_server_url;
    if (auto stored = db->get_setting("server_url"); stored && *stored) server_url = **stored;
    state::AutoMode auto_mode = state::AutoMode::Auto;
    if (auto stored = db->get_setting("auto_mode"); stored && *stored) {
        auto_mode = state::parse_auto_mode(**stored).value_or(state::AutoMode::Auto);
    }
    const std::optional<std::string> token =
        token::token_for_server(token::read_device_token(*db, *services.protector), server_url);

    auto client = recorder_core::api::ApiClient::create(server_url);
    if (!client) return std::unexpected(client.error().display());
    std::shared_ptr<recorder_core::api::ApiClient> api = *client;
    api->target()->set_token(token);

    auto sink = events::make_event_sink(app);
    auto recorder = std::make_unique<recorder_core::recorder::Recorder>(data_dir, db, std::move(capture.sink), sink,
                                                                        services.clock);
    auto start_uploader = [db, api, sink, clock = services.clock] {
        return recorder_core::uploader::start_uploader(uploader_config(), db, api, sink, clock);
    };
    auto uploader = start_uploader();
    if (!uploader) return std::unexpected(uploader.error().display());
    const bool autostart_on = services.autostart->is_enabled().value_or(false);

    auto pairing = std::make_shared<pairing::PairingContext>();
    pairing->db = db;
    pairing->api_target = api->target();
    pairing->protector = services.protector;
    pairing->clock = services.clock;
    pairing->emit_event = [&app](const std::string& event, const std::string& payload)
        -> std::expected<void, std::string> {
        auto parsed = nlohmann::ordered_json::parse(payload, nullptr, false);
        if (parsed.is_discarded()) return std::unexpected("neplatná data události");
        app.emit(event, std::move(parsed));
        return {};
    };
    pairing->refresh_tray = [&app] { refresh_tray(app); };
    pairing->host_name = pairing::system_host_name;
    pairing->server_url = server_url;
    pairing->paired.store(token.has_value());

    auto state = std::make_shared<state::AppState>();
    state->data_dir = data_dir;
    state->capture_warning = capture.warning;
    state->db = db;
    state->api = api;
    state->api_target = api->target();
    state->pairing = pairing;
    state->recorder = std::move(recorder);
    state->segment_format = format;
    state->recording_active = capture.recording_active;
    state->capture_platform = services.capture_platform;
    state->uploader.emplace(std::move(*uploader));
    state->start_uploader = std::move(start_uploader);
    state->auto_mode = auto_mode;
    state->autostart.store(autostart_on);
    app.state().manage(state);

    if (startup_problem) {
        log()->error("{}", *startup_problem);
        {
            std::lock_guard lock(state->ui_status_mutex);
            state->ui_status.problem_text = startup_problem;
        }
        events::notify(app, product_name, *startup_problem);
    }
    if (!capture.started && capture.warning) events::notify(app, "Nahrávání není k dispozici", *capture.warning);

    auto actions = std::make_shared<AppTrayActions>(app, services.autostart);
    app.state().manage(actions);
    app.state().manage(services.opener);
    app.state().manage(services.autostart);
    app.state().manage(services.tray_host);
    if (services.program_host) app.state().manage(services.program_host);
    auto tray = tray::Tray::create(*actions, *services.opener,
                                   [&app](std::function<void()> task) -> std::expected<void, std::string> {
                                       app.run_on_main(std::move(task));
                                       return {};
                                   });
    if (auto built = tray->build(*services.tray_host); !built) return std::unexpected(built.error());
    app.state().manage(tray);
    refresh_tray(app);

    detection::DetectionContext meetings;
    meetings.app = &app;
    meetings.sources = std::move(capture.sources);
    meetings.clock = services.clock;
    if (auto started = spawn_worker(state, "detekce schůzek", "meeting-detect",
                                    [meetings = std::move(meetings)]() mutable {
                                        detection::run_meeting_detection(std::move(meetings));
                                    });
        !started) {
        return started;
    }
    if (auto started = spawn_worker(state, "hlídač nahrávání", "rec-watchdog",
                                    [&app, clock = services.clock] { watchdog::run_recorder_watchdog(app, clock); });
        !started) {
        return started;
    }
    if (auto started = spawn_worker(state, "kontrola účtu", "account-check", [&app] { account::verify_token_on_start(app); }); !started) {
        return started;
    }
    if (auto started = update::start_update_notifier(app, state); !started) return started;
    if (auto started = spawn_worker(state, "výchozí spouštění po přihlášení", "autostart-deflt",
                                    [&app, autostart = services.autostart] {
                                        account::apply_autostart_default(app, *autostart);
                                    });
        !started) {
        return started;
    }

    if (!launch.minimized) instance::show_main_window(app);
    return {};
}

}  // namespace norvexia_recorder_lib::setup
