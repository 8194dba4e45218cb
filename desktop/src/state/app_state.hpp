#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api_client.hpp"
#include "api/api_target.hpp"
#include "capture/segment_format.hpp"
#include "lib/capture_platform.hpp"
#include "pairing/pairing_context.hpp"
#include "queue/queue_db.hpp"
#include "recorder/recorder.hpp"
#include "state/auto_mode.hpp"
#include "state/ui_status.hpp"
#include "threads/stop_signal.hpp"
#include "update/update.hpp"
#include "uploader/uploader_handle.hpp"

namespace norvexia_recorder_lib::state {

// The one application state: the long-lived services and the small shared pieces every thread, callback
// and command reaches. Built once by the set-up and registered with the shell.
//
// Lock order: the recorder mutex may be held while the queue database's mutex is taken, never the
// reverse. The pairing pieces (server address, account, `paired`, the pairing lock and slot) live in the
// shared pairing context, whose lock serialises every change of the pairing.
struct AppState {
    std::filesystem::path data_dir;
    std::optional<std::string> capture_warning;
    std::shared_ptr<recorder_core::queue::QueueDb> db;
    std::shared_ptr<recorder_core::api::ApiClient> api;
    std::shared_ptr<recorder_core::api::ApiTarget> api_target;
    std::shared_ptr<pairing::PairingContext> pairing;

    // Held across whole recorder operations, including a segment change and the final join.
    std::mutex recorder_mutex;
    std::unique_ptr<recorder_core::recorder::Recorder> recorder;

    std::shared_ptr<const recorder_core::capture::SegmentFormat> segment_format;
    std::shared_ptr<std::atomic<bool>> recording_active = std::make_shared<std::atomic<bool>>(false);
    // The sound system the capture runs on, also for the test recording and the permission check.
    std::shared_ptr<const recorder_capture_windows::CapturePlatform> capture_platform;

    std::mutex uploader_mutex;
    std::optional<recorder_core::uploader::UploaderHandle> uploader;
    // Starts an uploader thread as the set-up did, for a program that goes on after its uploader was stopped
    // (a restart into a new version that could not start it); empty where no uploader runs.
    std::function<std::expected<recorder_core::uploader::UploaderHandle, recorder_core::CoreError>()> start_uploader;

    mutable std::mutex ui_status_mutex;
    UiStatus ui_status;

    std::mutex pending_ask_mutex;
    std::optional<std::string> pending_ask_title;

    // The installable update the last answered check found; written only by the update check.
    std::mutex pending_update_mutex;
    std::optional<update::Update> pending_update;

    mutable std::mutex auto_mode_mutex;
    AutoMode auto_mode = AutoMode::Auto;

    std::atomic<bool> update_installing{false};
    std::atomic<bool> autostart{false};
    std::atomic<bool> auto_started{false};
    std::atomic<bool> silence_armed{false};
    std::atomic<bool> quitting{false};
    // The event loop is ending and the shell goes with it: meeting detection, which keeps running through
    // the shutdown, ends here.
    recorder_core::StopSignal exiting;
    // Worker threads of the set-up that have not ended yet; the final exit waits a moment for them.
    std::atomic<int> running_workers{0};

    // A copy of the status block.
    UiStatus status_snapshot() const;
    // The warning the window shows (problem text, sink warning, detection warning, capture warning).
    std::optional<std::string> current_warning() const;
    std::string current_server_url() const;
    AutoMode current_auto_mode() const;
    bool is_paired() const { return pairing->paired.load(); }
};

}  // namespace norvexia_recorder_lib::state
