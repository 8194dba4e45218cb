#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "autostart/autostart.hpp"
#include "capture/tone_sink.hpp"
#include "config/app_context.hpp"
#include "events/event_sink.hpp"
#include "notify/notifier.hpp"
#include "pairing/pairing_context.hpp"
#include "support/fake_shell.hpp"
#include "shutdown/shutdown.hpp"
#include "state/app_handle.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "token/token_protector.hpp"

namespace app_fixture {

namespace lib = norvexia_recorder_lib;

// Remembers every notification; thread-safe.
class RecordingNotifier final : public lib::notify::Notifier {
public:
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(title, body);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

class FakeAutostart final : public lib::autostart::Autostart {
public:
    std::expected<void, std::string> enable() override {
        std::lock_guard lock(mutex_);
        ++switches;
        if (fail) return std::unexpected(std::string("složka autostart je jen pro čtení"));
        on = true;
        return {};
    }
    std::expected<void, std::string> disable() override {
        std::lock_guard lock(mutex_);
        ++switches;
        on = false;
        return {};
    }
    std::expected<bool, std::string> is_enabled() const override {
        std::lock_guard lock(mutex_);
        return on;
    }

    bool on = false;
    bool fail = false;
    int switches = 0;

private:
    mutable std::mutex mutex_;
};

// Keeps the token as it is: these tests are about the application, not the sealing.
class PlainProtector final : public lib::token::TokenProtector {
public:
    std::expected<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> plain) const override {
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    }
    std::expected<std::vector<std::uint8_t>, std::string> unprotect(std::span<const std::uint8_t> sealed) const override {
        return std::vector<std::uint8_t>(sealed.begin(), sealed.end());
    }
};

// An application state built by hand in `dir`: a real queue database, a recorder over the tone sink that
// reports to `app`, and an API client aimed at `server_url`.
inline std::shared_ptr<lib::state::AppState> hand_built_state(lib::shell::App& app, const std::filesystem::path& dir,
                                                              const std::string& server_url) {
    auto s = std::make_shared<lib::state::AppState>();
    s->data_dir = dir / "data";
    s->db = *recorder_core::queue::QueueDb::open(dir / "queue.sqlite3");
    s->api = *recorder_core::api::ApiClient::create(server_url);
    s->api_target = s->api->target();
    s->pairing = std::make_shared<lib::pairing::PairingContext>();
    s->pairing->db = s->db;
    s->pairing->api_target = s->api_target;
    s->pairing->protector = std::make_shared<PlainProtector>();
    s->pairing->server_url = server_url;
    s->recorder = std::make_unique<recorder_core::recorder::Recorder>(
        s->data_dir, s->db, std::make_unique<recorder_core::capture::ToneSink>(), lib::events::make_event_sink(app));
    s->segment_format = s->recorder->format();
    return s;
}

// A fake shell with a registered application state built by hand: a real queue database, a recorder over
// the tone sink, an API client aimed at a loopback server, and recording notifications.
struct AppFixture {
    testsupport::TempDir dir;
    testsupport::HttpServer server;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::unique_ptr<lib::shell::FakeShell> shell;
    std::shared_ptr<lib::state::AppState> state;

    explicit AppFixture(bool register_state = true, lib::config::AppContext context = lib::config::generate_context({}).value(),
                        lib::shell::InvokeHandler invoke = {}) {
        lib::shell::Callbacks callbacks;
        callbacks.invoke = std::move(invoke);
        callbacks.run_event = lib::shutdown::on_run_event;
        shell = std::make_unique<lib::shell::FakeShell>(std::move(context), callbacks,
                                                        lib::shell::Folders{dir / "data", dir / "logs", dir / "run"});
        shell->state().manage(std::shared_ptr<lib::notify::Notifier>(notifier));
        state = make_state();
        if (register_state) shell->state().manage(state);
    }

    std::shared_ptr<lib::state::AppState> make_state() { return hand_built_state(*shell, dir.path(), server.base_url()); }

    void pair(const std::string& token) {
        state->api_target->set_token(token);
        state->pairing->paired.store(true);
        ASSERT_TRUE(state->db->set_setting("device_token", "stored"));
    }

    // The "recorder-event" payloads emitted so far, as JSON texts.
    std::vector<std::string> recorder_events() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : shell->emitted()) {
            if (event == "recorder-event") out.push_back(payload.dump());
        }
        return out;
    }
};

// The recorder's state read the way every other thread reads it: under the recorder mutex, which the
// actions, the watchdog and the commands hold while they change the recorder from their own threads.
inline recorder_core::recorder::RecorderSnapshot recorder_snapshot(lib::state::AppState& state) {
    std::lock_guard lock(state.recorder_mutex);
    return state.recorder->snapshot();
}

// Waits (up to 20 s) until the worker threads the state counts have ended: they report to the shell, which a
// test must not destroy under them.
inline void wait_for_workers(const lib::state::AppState& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.running_workers.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace app_fixture
